#!/bin/sh
# Runs the harm demo (faulty and sound) and the kernel check on every blind fault of one
# build: run_all.sh BUILD_DIR [FAULT...]. Prints one block per fault.
bin="$1/bin"
shift
faults="$*"
if [ -z "$faults" ]; then
  faults=$("$bin/quiran_blind_harm_demo" 2>&1 | sed -n 's/.*FAULT one of: //p' | sed 's/^none //')
fi
for fault in $faults; do
  echo "=== $fault"
  timeout 20 "$bin/quiran_blind_harm_demo" "$fault" --sound > /tmp/blind_sound.$$ 2>&1
  echo "sound kernel: status $?, $(tail -n 1 /tmp/blind_sound.$$)"
  timeout 20 "$bin/quiran_blind_harm_demo" "$fault" > /tmp/blind_harm.$$ 2>&1
  status=$?
  echo "faulty kernel: status $status"
  grep -E "^harm:|^  |ERROR: AddressSanitizer|SUMMARY|runtime error" /tmp/blind_harm.$$ | head -n 6
  if [ "$CHECK" != "no" ]; then
    QUIRAN_BLIND_FAULT="$fault" timeout 900 "$bin/quiran-kernel-check" \
      --adapter "$bin/libquiran_blind_adapter.so" 2>/dev/null | grep -E "^FAIL|checks:"
  fi
done
rm -f /tmp/blind_sound.$$ /tmp/blind_harm.$$
