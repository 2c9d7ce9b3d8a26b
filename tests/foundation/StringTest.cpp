#include <gtest/gtest.h>

#include "foundation/vxString.h"

TEST(StringTest, Placeholder) { EXPECT_EQ(vxString("abc").length(), 3); }
