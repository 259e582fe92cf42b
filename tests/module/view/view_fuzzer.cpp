// The view against the reference model: an input describes structure types with
// arbitrary field tables, a message's memory and a set of paths. The message goes through
// a bridge of the shipped module to a sink that reads every path the model calls safe,
// each into a variant that already holds a value, and every answer must be the model's:
// the result code, and the kind and value after a success or the variant as it was after
// a failure. Afterwards the bridge must have let go of every reference and text buffer.
//
// A table's bound is the input's entries: an entry whose flags are FieldTableEnd may end it
// early, and a table with no such entry of its own ends at the closing entry that the
// simulated kernel always places after the last one, so a scan never runs off its memory.
#include "quiran_bridge/host_services.h"
#include "quiran_bridge/identifiers.h"
#include "quiran_bridge/quiran_service.h"
#include "quiran_bridge/storage.h"
#include "sim/host/host.h"
#include "sim/host/host_variant.h"
#include "sim/kernel/kernel.h"
#include "sim/kernel/text_functions.h"
#include "sim/module_loader.h"
#include "sim/view_model/view_model.h"
#include "tests/module/view/lazy_layout.h"
#include "ulk/rtl/vector.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace view_model = sim::view_model;

/// Reads the input front to back; past its end every value is 0.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte() { return position_ < size_ ? data_[position_++] : 0; }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Byte() | Byte() << 8); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(U16()) | std::uint32_t{U16()} << 16; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

constexpr std::uint32_t FirstTypeId = quiran::FirstStructureTypeCode;
constexpr std::uint32_t MessageSize = 512;
constexpr std::size_t MaxPathUnits = 300;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "view fuzz: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

struct Process {
  std::unique_ptr<sim::LoadedModule> module;
  ulk::IObjectFactory* factory = nullptr;
};

Process& TheProcess() {
  static Process* const process = [] {
    auto* loaded = new Process;
    std::string error;
    loaded->module =
        sim::LoadedModule::Open(sim::ModulePathNextToExecutable("quiran_bridge"), &error);
    if (!loaded->module) {
      Fail("cannot load the module: " + error);
    }
    if (loaded->module->get_object_factory(nullptr, kd::BridgeClassId, &loaded->factory) !=
        ulk::ResultOk) {
      Fail("no factory");
    }
    // Every input converts texts; a record of each call would fill memory.
    sim::SetTextCallRecording(false);
    return loaded;
  }();
  return *process;
}

std::string Name(Input& input) {
  static const char* const non_ascii[] = {"\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC",
                                          "\xF0\x9F\x98\x80", "a\xC3\xA9"};
  static const char alphabet[] = "ab.";
  switch (input.Byte() % 7) {
    case 0:
      return "";
    case 1:
      return non_ascii[input.Byte() % 4];
    case 2: {
      // Bytes that need not be UTF-8 at all, but never a zero.
      std::string raw(1 + input.Byte() % 5, 'x');
      for (char& c : raw) {
        c = static_cast<char>(input.Byte() | 1);
      }
      return raw;
    }
    default: {
      std::string ascii(1 + input.Byte() % 3, 'a');
      for (char& c : ascii) {
        c = alphabet[input.Byte() % 3];
      }
      return ascii;
    }
  }
}

std::uint32_t TypeCode(Input& input, std::uint32_t type_count) {
  static const std::uint32_t basic[] = {2, 3, 4, 5, 6, 17, 48, 56, 0, 1, 7, 65};
  const std::uint8_t pick = input.Byte() % 24;
  if (pick < 12) {
    return basic[pick];
  }
  if (pick < 22) {
    return FirstTypeId + pick % (type_count + 1);  // one beyond the registered ones
  }
  return input.U32();
}

std::vector<view_model::Type> Types(Input& input) {
  const std::uint32_t count = 1 + input.Byte() % 5;
  std::vector<view_model::Type> types(count);
  for (std::uint32_t t = 0; t < count; ++t) {
    view_model::Type& type = types[t];
    type.id = FirstTypeId + t;
    const std::uint8_t shape = input.Byte();
    type.has_table = shape % 8 != 0;
    const unsigned entries = type.has_table ? shape / 8 % 7 : 0;
    for (unsigned e = 0; e < entries; ++e) {
      sim::Field entry;
      if (input.Byte() % 6 != 0) {
        entry.name = Name(input);
      }
      entry.type_code = TypeCode(input, count);
      switch (input.Byte() % 8) {
        case 4:
        case 5:
          entry.flags = quiran::DeclaredTypeFlag;
          break;
        case 6:
          entry.flags = quiran::FieldTableEnd;
          break;
        case 7:
          entry.flags = input.U32();
          break;
        default:
          break;
      }
      // Mostly aligned and near the start, so that nesting stays inside the message.
      entry.offset =
          input.Byte() % 4 == 0 ? input.U16() % (MessageSize + 16) : 8u * (input.Byte() % 16);
      entry.size = input.Byte() % 48;
      type.entries.push_back(entry);
    }
  }
  return types;
}

std::u16string Path(Input& input, const std::vector<view_model::Type>& types) {
  std::u16string path;
  const std::uint8_t shape = input.Byte() % 10;
  if (shape == 0) {
    return std::u16string(input.U16() % (MaxPathUnits + 1), u'.');
  }
  if (shape == 1) {
    // One long component of any units but zero, unpaired surrogates included.
    path.resize(1 + input.U16() % MaxPathUnits);
    for (char16_t& unit : path) {
      unit = static_cast<char16_t>(input.U16() | (input.Byte() % 2 == 0 ? 0xD800u : 0u));
      if (unit == 0) {
        unit = u'z';
      }
    }
    return path;
  }
  if (shape < 5) {
    // Along the tables: each component names an entry of the type that the one before
    // leads to, as far as the entries' type codes tell.
    const view_model::Type* type = &types[0];
    const unsigned depth = 1 + input.Byte() % 5;
    for (unsigned c = 0; c < depth && type != nullptr && !type->entries.empty(); ++c) {
      if (c != 0) {
        path.push_back(u'.');
      }
      const sim::Field& entry = type->entries[input.Byte() % type->entries.size()];
      if (entry.name) {
        path += view_model::NameText(*entry.name);
      }
      const std::uint32_t next = entry.type_code - FirstTypeId;
      type = next < types.size() ? &types[next] : nullptr;
    }
    return path.size() > MaxPathUnits ? path.substr(0, MaxPathUnits) : path;
  }
  const unsigned components = 1 + input.Byte() % 6;
  for (unsigned c = 0; c < components; ++c) {
    if (c != 0) {
      path.push_back(u'.');
    }
    switch (input.Byte() % 6) {
      case 0:
        break;  // empty
      case 4: {
        const unsigned units = 1 + input.Byte() % 3;
        for (unsigned u = 0; u < units; ++u) {
          const char16_t unit = static_cast<char16_t>(0xD800u + input.Byte() % 8 * 0x100u);
          path.push_back(input.Byte() % 2 == 0 ? unit : u'a');
        }
        break;
      }
      default: {
        // The name of some entry, so that components match.
        const view_model::Type& type = types[input.Byte() % types.size()];
        if (!type.entries.empty()) {
          const sim::Field& entry = type.entries[input.Byte() % type.entries.size()];
          if (entry.name) {
            path += view_model::NameText(*entry.name);
          }
        }
        break;
      }
    }
  }
  if (path.size() > MaxPathUnits) {
    path.resize(MaxPathUnits);
  }
  return path;
}

/// What the variant holds before the read: a failed read must leave it so.
void Prefill(std::uint8_t how, ulk::variant_t* variant) {
  switch (how % 4) {
    case 1:
      variant->assign(std::int32_t{0x13572468});
      break;
    case 2:
      sim::SetString(variant, ulk::WideStringKind, ULK_WIDE("held before the read"),
                     ulk::RefPtr<ulk::IAllocator>());
      break;
    case 3: {
      ulk::vector_t bytes;
      bytes.resize(3);
      bytes.data()[0] = 9;
      variant->assign(bytes);
      break;
    }
    default:
      break;
  }
}

std::string Describe(const std::u16string& path) {
  std::ostringstream out;
  out << "path of " << path.size() << " units:";
  for (char16_t unit : path) {
    out << ' ' << std::hex << static_cast<unsigned>(unit);
  }
  return out.str();
}

void RunOne(const std::uint8_t* data, std::size_t size) {
  Process& process = TheProcess();
  Input input(data, size);
  std::vector<view_model::Type> types = Types(input);

  sim::Kernel kernel;
  kernel.set_recording(false);
  for (const view_model::Type& type : types) {
    if (!type.has_table) {
      kernel.RegisterStructureWithoutTable(type.id);
      continue;
    }
    kernel.RegisterStructure(type.id, type.entries);
  }

  // The message: filler bytes after its table word, and a few texts for records to use.
  sim::StructureBuilder message(types[0].id, MessageSize);
  std::uint32_t seed = input.U32();
  std::vector<std::uint8_t> filler(MessageSize - sizeof(void*));
  for (std::uint8_t& byte : filler) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(seed >> 24);
  }
  message.SetBytes(sizeof(void*), filler);
  std::vector<sim::WideString> texts(3);
  for (sim::WideString& text : texts) {
    text.resize(input.Byte() % 24);
    for (ulk::wchar16& unit : text) {
      unit = static_cast<ulk::wchar16>(input.U16());
    }
  }

  view_fuzz::Choices choices;
  choices.object_type = [&] {
    return FirstTypeId + input.Byte() % (static_cast<std::uint32_t>(types.size()) + 1);
  };
  choices.text_record = [&] {
    const sim::WideString& text = texts[input.Byte() % texts.size()];
    switch (input.Byte() % 6) {
      case 0:
        return quiran::KernelText{nullptr, input.U16()};
      case 1:
        return quiran::KernelText{text.data(), 0x80000000u | input.U16()};
      default:
        return quiran::KernelText{text.data(),
                                  static_cast<std::uint32_t>(input.Byte() % (text.size() + 1))};
    }
  };
  const view_model::Types types_by_id = view_model::TypesById(types);
  view_fuzz::LazyLayout layout(message, choices);
  view_model::Model model(types_by_id, message, layout);

  struct Question {
    std::u16string path;
    std::uint8_t prefill;
  };
  std::vector<Question> questions(1 + input.Byte() % 12);
  for (Question& question : questions) {
    question.path = Path(input, types);
    question.prefill = input.Byte();
    model.Plan(question.path);
  }

  sim::Host host(kernel);
  void* out = nullptr;
  if (process.factory->CreateInstance(host.services(), kd::IQuiranServiceInterfaceId, &out) !=
      ulk::ResultOk) {
    Fail("no bridge");
  }
  auto* bridge = static_cast<kd::IQuiranService*>(out);
  const kd::MessageKey key{1, 1};
  if (bridge->Subscribe(1, &key) != ulk::ResultOk) {
    Fail("no subscription");
  }
  host.sink.SetHandler([&](const kd::MessageKey&, ulk::IStorage* storage) {
    for (const Question& question : questions) {
      const view_model::Answer expected = model.Expect(question.path);
      if (!expected.safe) {
        continue;
      }
      sim::HostVariant variant;
      Prefill(question.prefill, variant.get());
      const sim::ValueRecord before = sim::RecordOf(*variant);
      const sim::WideString wide = sim::ToWide(question.path);
      const ulk::Result result = storage->GetValue(wide.c_str(), variant.get());
      const sim::ValueRecord after = sim::RecordOf(*variant);
      const sim::ValueRecord& wanted = result == ulk::ResultOk ? expected.value : before;
      if (result != expected.result || after != wanted) {
        std::ostringstream what;
        what << Describe(question.path) << ": result 0x" << std::hex
             << static_cast<std::uint32_t>(result) << " (model 0x"
             << static_cast<std::uint32_t>(expected.result) << "), value " << after << " (model "
             << wanted << ")";
        Fail(what.str());
      }
    }
  });
  if (!kernel.DeliverStructure(kernel.last_receiver(), key.message_class, key.message_id,
                               message.payload()) ||
      host.sink.message_count() != 1) {
    Fail("the message was not forwarded");
  }
  if (bridge->Release() != 0 || host.references() != 0) {
    Fail("references left: " + host.HeldReferences());
  }
  if (sim::TextCounts().live_buffers != 0 || sim::TextCounts().bad_frees != 0) {
    Fail("kernel text buffers left or freed wrongly");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RunOne(data, size);
  return 0;
}
