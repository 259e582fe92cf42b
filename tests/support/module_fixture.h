// A test fixture that loads a built module afresh for each test, so that every test sees
// the module-wide state of a newly loaded library.
#pragma once

#include "quiran_bridge/exports.h"
#include "sim/module_loader.h"
#include "tests/support/poison.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace test_support {

/// The shipped module and the test build with seams.
constexpr const char* ShippedModule = "quiran_bridge";
constexpr const char* TestBuildModule = "quiran_bridge_test";

class ModuleFixture : public ::testing::Test {
 protected:
  explicit ModuleFixture(const char* stem = ShippedModule) : stem_(stem) {}

  void SetUp() override {
    std::string error;
    module_ = sim::LoadedModule::Open(sim::ModulePathNextToExecutable(stem_), &error);
    ASSERT_NE(module_, nullptr) << error;
    ASSERT_NE(module_->get_object_factory, nullptr);
    ASSERT_NE(module_->can_unload_module, nullptr);
  }

  ulk::Result GetFactory(ulk::ClassId class_id, ulk::IObjectFactory** out) {
    return module_->get_object_factory(nullptr, class_id, out);
  }
  ulk::Result CanUnload() { return module_->can_unload_module(); }

  std::string stem_;
  std::unique_ptr<sim::LoadedModule> module_;
};

}  // namespace test_support
