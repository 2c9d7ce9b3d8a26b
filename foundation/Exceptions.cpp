/*
 * Builds exceptions whose text sits in a fixed UTF-16 buffer inside the object, so each
 * constructor cuts it at kMaxMessage units and adds a zero. Constructors given a file and line go
 * through setPrefixed, which puts the place before the text; the others copy the text alone. Text
 * comes from the caller or from the message table by id.
 */
#include "foundation/Exceptions.h"

#include <cstring>

#include "foundation/Messages.h"

vxRuntimeException::vxRuntimeException(bool isInternal, const vxString& text) {
    int n = text.length() < kMaxMessage ? text.length() : kMaxMessage;
    std::memcpy(message, text.data(), static_cast<size_t>(n) * 2);
    // The buffer needs one unit beyond kMaxMessage for this terminator.
    message[n] = 0;
    internal = isInternal ? 1 : 0;
}

vxRuntimeException::vxRuntimeException(const char* file, int at, bool isInternal, const char* narrow) {
    vxString wide(narrow);
    setPrefixed(file, at, wide.data(), wide.length());
    internal = isInternal ? 1 : 0;
}

vxRuntimeException::vxRuntimeException(const char* file, int at, const vxString& text) {
    setPrefixed(file, at, text.data(), text.length());
}

vxRuntimeException::vxRuntimeException(int messageId) {
    const vxString& text = ::message(messageId);
    int n = text.length() < kMaxMessage ? text.length() : kMaxMessage;
    std::memcpy(message, text.data(), static_cast<size_t>(n) * 2);
    message[n] = 0;
}

vxRuntimeException::vxRuntimeException(const char* file, int at, int messageId) {
    const vxString& text = ::message(messageId);
    setPrefixed(file, at, text.data(), text.length());
}

// The prefix counts towards the limit, so a long file name leaves less room for the text. A null
// file prints as empty, as in "(:12) ".
void vxRuntimeException::setPrefixed(const char* file, int at, const char16_t* text, int textLength) {
    line = at;
    sourceFile = file;
    vxString prefix;
    prefix.format(u"(%S:%d) ", file ? file : "", at);
    int n = 0;
    for (int i = 0; i < prefix.length() && n < kMaxMessage; i++) message[n++] = prefix[i];
    for (int i = 0; i < textLength && n < kMaxMessage; i++) message[n++] = text[i];
    message[n] = 0;
}

std::string vxRuntimeException::utf8() const { return vxString(message).toUtf8(); }

void throwDataError(const char* sourceFile, int line) {
    throw vxRuntimeException(sourceFile, line, kMsgDataError);
}
