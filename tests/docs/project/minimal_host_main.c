/* Runs the minimal host of docs/integrating.md on the kit's simulated kernel: the page's
 * run_host, given the module beside this program, then checks that the bridge left
 * nothing behind in the kernel. */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L /* readlink, in a strict C11 build */
#endif
#include "sim/c_api/quiran_sim_c.h"

#include <stdio.h>
#include <string.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

/* Where the page's host takes the kernel's root from. */
quiran_KernelObject* kernel_root;
int run_host(const char* module_path);

/* The module's full path beside this program; 0 when it cannot be found. */
static int ModuleBesideProgram(char* path, size_t size) {
#if defined(_WIN32)
  static const char name[] = "quiran_bridge.dll";
  DWORD length = GetModuleFileNameA(NULL, path, (DWORD)size);
  const char separator = '\\';
#else
  static const char name[] = "libquiran_bridge.so";
  ssize_t length = readlink("/proc/self/exe", path, size - 1);
  const char separator = '/';
#endif
  char* end;
  if (length <= 0 || (size_t)length >= size - 1) {
    return 0;
  }
  path[length] = 0;
  end = strrchr(path, separator);
  if (end == NULL || (size_t)(end + 1 - path) + sizeof(name) > size) {
    return 0;
  }
  memcpy(end + 1, name, sizeof(name));
  return 1;
}

int main(void) {
  char path[4096];
  quiran_sim_kernel* kernel;
  quiran_sim_counts counts;
  int result;
  if (!ModuleBesideProgram(path, sizeof(path))) {
    printf("minimal host: FAILED, no path of this program\n");
    return 1;
  }
  kernel = quiran_sim_kernel_create();
  if (kernel == NULL) {
    printf("minimal host: FAILED, no simulated kernel\n");
    return 1;
  }
  kernel_root = quiran_sim_kernel_root(kernel);
  result = run_host(path);
  if (result != 0 || quiran_sim_kernel_counts(kernel, &counts) != 0) {
    printf("minimal host: FAILED, run_host gave %d for %s\n", result, path);
    quiran_sim_kernel_destroy(kernel);
    return 1;
  }
  quiran_sim_kernel_destroy(kernel);
  /* One bridge connected, subscribed two classes and went away with all of it. */
  if (counts.receivers != 1 || counts.open_receivers != 0 || counts.handlers != 0 ||
      counts.live_text_buffers != 0) {
    printf("minimal host: FAILED, receivers %u (%u open), handlers %u, text buffers %u\n",
           counts.receivers, counts.open_receivers, counts.handlers, counts.live_text_buffers);
    return 1;
  }
  printf("minimal host: ok\n");
  return 0;
}
