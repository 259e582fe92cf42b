/*
 * Works out the sample types' field tables for this target and the values that reading them back
 * should give. A Layout hands out offsets as the field helpers are called, and Structure then ties
 * a finished field list to its total size. Descriptions point into the object's own strings,
 * vectors and nested structures, so the order matters: texts and bytes first, then the nested
 * types, then the type that contains them.
 */
#include "sim/kernel_check/sample_structures.h"

namespace kernel_check {

namespace {

// Pointer size of the target: 8 on a 64-bit one, 4 on a 32-bit one. It is both the space kept for
// the table word and the alignment of a text record.
constexpr std::uint32_t Word = sizeof(void*);

/// Places fields one after another, each at its natural alignment, after the table word.
class Layout {
 public:
  std::uint32_t Place(std::uint32_t size, std::uint32_t alignment) {
    // Rounds up to the next multiple of the alignment, which must not be zero. With next_ at 9, a
    // 2-byte field gives (9 + 1) / 2 * 2 = 10, leaving one byte of padding.
    next_ = (next_ + alignment - 1) / alignment * alignment;
    const std::uint32_t at = next_;
    next_ += size;
    return at;
  }
  // Rounded up to 8 bytes: the flat type on a 64-bit target ends at 8 + 4 = 12 and takes 16.
  std::uint32_t size() const { return (next_ + 7) / 8 * 8; }

 private:
  std::uint32_t next_ = Word;
};

// The size serves as alignment too, which suits sizes of 1, 2, 4 and 8. Place moves the layout on,
// so the order of the calls fixes the offsets.
quiran_kernel_check_field Integer(const char* name, std::uint32_t type_code, std::uint32_t size,
                                  std::uint64_t value, Layout& layout) {
  quiran_kernel_check_field field{};
  field.name = name;
  field.type_code = type_code;
  field.size = size;
  field.offset = layout.Place(size, size);
  field.integer = value;
  return field;
}

// Keeps a pointer to the string's characters, so the string must outlive the field and stay
// unmodified. The length counts UTF-16 units: text_ has 9, as its last character takes a surrogate
// pair.
quiran_kernel_check_field Text(const char* name, const std::u16string& text, Layout& layout) {
  quiran_kernel_check_field field{};
  field.name = name;
  field.type_code = QUIRAN_FIELD_TEXT;
  field.size = sizeof(quiran::KernelText);
  field.offset = layout.Place(field.size, Word);
  field.data = text.data();
  field.length = static_cast<std::uint32_t>(text.size());
  return field;
}

// Reads the nested type's size and id now and keeps its address, so that structure must be
// complete before this call and must not move afterwards.
quiran_kernel_check_field Nested(const char* name, const quiran_kernel_check_structure& nested,
                                 std::uint32_t flags, Layout& layout) {
  quiran_kernel_check_field field{};
  field.name = name;
  field.type_code = nested.type_id;
  field.flags = flags;
  field.size = nested.size;
  field.offset = layout.Place(nested.size, 8);
  field.nested = &nested;
  return field;
}

// Stores the vector's current data pointer, so no field may be added after this; growth could move
// the elements and leave the description pointing at freed memory.
quiran_kernel_check_structure Structure(std::uint32_t type_id, const Layout& layout,
                                        const std::vector<quiran_kernel_check_field>& fields) {
  return {type_id, layout.size(), fields.data(), static_cast<std::uint32_t>(fields.size())};
}

ExpectedRead Read(std::u16string path, std::uint32_t kind) {
  ExpectedRead read;
  read.path = std::move(path);
  read.kind = kind;
  return read;
}

// Serves the unsigned and narrower codes too, and the value is what the field's own type gives:
// 0xFFFF in u16 is 65535, 0xFFFE in i16 is -2, and 0xDEADBEEF in u32 comes out as -559038737.
ExpectedRead Int32Read(std::u16string path, std::int32_t value) {
  ExpectedRead read = Read(std::move(path), 9);
  read.integer = value;
  return read;
}

ExpectedRead Int64Read(std::u16string path, std::int64_t value) {
  ExpectedRead read = Read(std::move(path), 10);
  read.integer = value;
  return read;
}

ExpectedRead TextRead(std::u16string path, const std::u16string& value) {
  ExpectedRead read = Read(std::move(path), 15);
  read.text = value;
  return read;
}

ExpectedRead BytesRead(std::u16string path, const std::vector<std::uint8_t>& value) {
  ExpectedRead read = Read(std::move(path), 4103);
  read.bytes = value;
  return read;
}

}  // namespace

SampleStructures::SampleStructures()
    : text_(u"h\u00E9llo \u4E16\U0001F600"),
      inner_text_(u"inner"),
      bytes_{0x00, 0x11, 0xFF, 0x7F, 0x80} {
  Layout inner;
  // Elements of a braced list are evaluated left to right, so the offsets follow the written
  // order: on a 64-bit target value is at 8 and label at 16.
  inner_fields_ = {Integer("value", QUIRAN_FIELD_INT32, 4, 77, inner),
                   Text("label", inner_text_, inner)};
  inner_ = Structure(InnerTypeId, inner, inner_fields_);

  Layout declared;
  // The negative value is carried as its two's complement bits in the unsigned integer member, and
  // all eight bytes go into the object.
  declared_fields_ = {Integer("count", QUIRAN_FIELD_UINT32, 4, 9, declared),
                      Integer("wide", QUIRAN_FIELD_INT64, 8,
                              static_cast<std::uint64_t>(-1234567890123LL), declared)};
  declared_ = Structure(DeclaredTypeId, declared, declared_fields_);

  Layout sample;
  // The sizes are mixed so that padding occurs. On a 64-bit target u8 is at 8, u16 at 10, i32 at
  // 12, u32 at 16, i16 at 20 and i64 at 24. For negative values the low bytes count: 0xFFFFFFFB in
  // four bytes is -5.
  sample_fields_ = {
      Integer("u8", QUIRAN_FIELD_UINT8, 1, 200, sample),
      Integer("u16", QUIRAN_FIELD_UINT16, 2, 0xFFFF, sample),
      Integer("i32", QUIRAN_FIELD_INT32, 4, 0xFFFFFFFBu, sample),
      Integer("u32", QUIRAN_FIELD_UINT32, 4, 0xDEADBEEFu, sample),
      Integer("i16", QUIRAN_FIELD_INT16, 2, 0xFFFE, sample),
      Integer("i64", QUIRAN_FIELD_INT64, 8, 0x0123456789ABCDEFull, sample),
  };
  // Filled in by hand because the five bytes need alignment 1, where Integer would align them to
  // their size.
  quiran_kernel_check_field bytes{};
  bytes.name = "bytes";
  bytes.type_code = QUIRAN_FIELD_BYTES;
  bytes.size = static_cast<std::uint32_t>(bytes_.size());
  bytes.offset = sample.Place(bytes.size, 1);
  bytes.data = bytes_.data();
  sample_fields_.push_back(bytes);
  sample_fields_.push_back(Text("text", text_, sample));
  // Both nested objects are laid out alike, with room for a table word; the flag alone tells the
  // declared one apart.
  sample_fields_.push_back(Nested("inner", inner_, 0, sample));
  sample_fields_.push_back(Nested("declared", declared_, QUIRAN_DECLARED_TYPE_FLAG, sample));
  sample_ = Structure(SampleTypeId, sample, sample_fields_);

  Layout flat;
  flat_fields_ = {Integer("sequence", QUIRAN_FIELD_INT32, 4, 1, flat)};
  flat_ = Structure(FlatTypeId, flat, flat_fields_);

  // One read per type code, and one through each kind of nesting.
  reads_ = {
      Int32Read(u"u8", 200),           Int32Read(u"u16", 0xFFFF),
      Int32Read(u"i32", -5),           Int32Read(u"u32", static_cast<std::int32_t>(0xDEADBEEFu)),
      Int32Read(u"i16", -2),           Int64Read(u"i64", 0x0123456789ABCDEFll),
      BytesRead(u"bytes", bytes_),     TextRead(u"text", text_),
      Int32Read(u"inner.value", 77),   TextRead(u"inner.label", inner_text_),
      Int32Read(u"declared.count", 9), Int64Read(u"declared.wide", -1234567890123LL),
  };
}

}  // namespace kernel_check
