// Checks that a call ends in the damaged-stream error (message 17) from a given source and line.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/Exceptions.h"
#include "foundation/Messages.h"

// Returns an AssertionResult so that EXPECT_TRUE prints the text received beside the one expected.
// Exceptions of other types are not caught here and pass through to the caller.
template <class F>
::testing::AssertionResult throwsDataError(F&& call, const char* source, int line) {
    try {
        call();
    } catch (const vxRuntimeException& e) {
        std::string expected = "(" + std::string(source) + ":" + std::to_string(line) + ") " +
                               message(kMsgDataError).toUtf8();
        // The null test must precede strcmp, which cannot take a null pointer.
        if (e.line == line && e.sourceFile && !std::strcmp(e.sourceFile, source) && e.utf8() == expected)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "got \"" << e.utf8() << "\", expected \"" << expected << "\"";
    }
    return ::testing::AssertionFailure() << "no exception";
}
