// The exception family. Thrown by value, caught by reference.
//
// Runtime exceptions raised at a check name their source and line in a "(source:line) "
// prefix; the sources are the names the program has always reported (for example
// "compression/ArithmeticDecoder"), and the lines are part of those reports, so throw sites
// pass both explicitly.
#pragma once

#include <cstdint>

#include "foundation/vxString.h"

// Message 17, the answer to every damaged coded stream.
constexpr int kMsgDataError = 17;

class vxException {
public:
    virtual ~vxException() = default;
};

class vxRuntimeException : public vxException {
public:
    static constexpr int kMaxMessage = 1023;

    vxRuntimeException(bool internal, const vxString& text);
    vxRuntimeException(const char* sourceFile, int line, bool internal, const char* narrowText);
    vxRuntimeException(const char* sourceFile, int line, const vxString& text);
    // Message-table forms: the text of message `messageId`, with or without the prefix.
    explicit vxRuntimeException(int messageId);
    vxRuntimeException(const char* sourceFile, int line, int messageId);

    const char16_t* text() const { return message; }
    vxString textString() const { return vxString(message); }
    std::string utf8() const;

    int line = 0;
    const char* sourceFile = nullptr;
    char16_t message[2048] = {};
    uint8_t internal = 0;

private:
    void setPrefixed(const char* file, int line, const char16_t* text, int textLength);
};

class vxFileAccessException : public vxException {
public:
    vxFileAccessException(const vxString& path, const vxString& errorText)
        : path(path), errorText(errorText) {}
    vxString path;
    vxString errorText;
};

class vxMemoryAllocException : public vxException {
public:
    explicit vxMemoryAllocException(int size) : size(size) {}
    int size;
};

class vxCannotHandleBlockException : public vxException {};

// A damaged coded stream: message 17 with the reporting source and line.
[[noreturn]] void throwDataError(const char* sourceFile, int line);
