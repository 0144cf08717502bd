// The exception hierarchy keeps its message and its place in the hierarchy.
#include "platform/rtl/exceptions.h"

#include <gtest/gtest.h>

TEST(Exceptions, MessageSurvivesAsUtf8AndClassesNest) {
    try {
        throw rtl::EVariantTypeCastError(QStringLiteral("No se puede convertir «ñ»"));
    } catch (const rtl::EVariantError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("No se puede convertir «ñ»"));
        EXPECT_STREQ(e.what(), "No se puede convertir «ñ»");
    }
    rtl::EConvertError e(QStringLiteral("a"));
    e.setMessage(QStringLiteral("b"));
    EXPECT_STREQ(e.what(), "b");
}
