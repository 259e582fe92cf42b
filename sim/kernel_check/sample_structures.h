// The structure types and values that the checks have the adapter build: one field of
// every type code, a plain nested object and a nested one of a declared type, laid out
// for this target.
#pragma once

#include "sim/kernel_check/quiran_kernel_check.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kernel_check {

/// Type ids the samples use, and one that no sample describes.
constexpr std::uint32_t SampleTypeId = 0x4B01;
constexpr std::uint32_t InnerTypeId = 0x4B02;
constexpr std::uint32_t DeclaredTypeId = 0x4B03;
constexpr std::uint32_t FlatTypeId = 0x4B04;
constexpr std::uint32_t UndescribedTypeId = 0x4BFF;

/// One value that the end-to-end check expects to read by path.
struct ExpectedRead {
  std::u16string path;
  /// ulk variant kind: 9 int32, 10 int64, 15 wide string, 4103 byte vector.
  std::uint32_t kind = 0;
  std::int64_t integer = 0;
  std::u16string text;
  std::vector<std::uint8_t> bytes;
};

/// The descriptions stay valid, at their addresses, while this object lives.
class SampleStructures {
 public:
  SampleStructures();
  SampleStructures(const SampleStructures&) = delete;
  SampleStructures& operator=(const SampleStructures&) = delete;

  /// Every type code, "inner" a plain nested object and "declared" one of a declared type.
  const quiran_kernel_check_structure& sample() const { return sample_; }
  /// The two nested types as sample() holds them.
  const quiran_kernel_check_structure& inner() const { return inner_; }
  const quiran_kernel_check_structure& declared() const { return declared_; }
  /// One int32 field: for the checks that only need a payload.
  const quiran_kernel_check_structure& flat() const { return flat_; }
  /// Each type that sample() describes, nested ones included.
  std::vector<const quiran_kernel_check_structure*> sample_types() const {
    return {&sample_, &inner_, &declared_};
  }
  /// What each path of sample() reads as.
  const std::vector<ExpectedRead>& expected_reads() const { return reads_; }

 private:
  std::vector<quiran_kernel_check_field> sample_fields_;
  std::vector<quiran_kernel_check_field> inner_fields_;
  std::vector<quiran_kernel_check_field> declared_fields_;
  std::vector<quiran_kernel_check_field> flat_fields_;
  quiran_kernel_check_structure sample_{};
  quiran_kernel_check_structure inner_{};
  quiran_kernel_check_structure declared_{};
  quiran_kernel_check_structure flat_{};
  std::u16string text_;
  std::u16string inner_text_;
  std::vector<std::uint8_t> bytes_;
  std::vector<ExpectedRead> reads_;
};

}  // namespace kernel_check
