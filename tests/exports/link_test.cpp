// A host that links against the module (its import library on Windows) and calls the
// exports by their declarations: the stdcall names must resolve and the stack must balance.
#include "quiran_bridge/exports.h"
#include "quiran_bridge/identifiers.h"
#include "quiran_bridge/result_codes.h"

#include <gtest/gtest.h>

namespace {

TEST(LinkedExports, ResolveAndAnswer) {
  ulk::IObjectFactory* factory = nullptr;
  EXPECT_EQ(ulkGetObjectFactory(nullptr, kd::BridgeClassId, &factory), ulk::ResultOk);
  EXPECT_NE(factory, nullptr);
  EXPECT_EQ(ulkCanUnloadModule(), 0);
}

}  // namespace
