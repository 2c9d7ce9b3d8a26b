// Win32 implementation of the platform layer: wide (NT) calls only.
#include "platform/Platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>
#include <mmsystem.h>
#include <shellapi.h>
#include <cwchar>

namespace platform {

namespace {

// wchar_t is 16 bits wide on Windows, so both string types share one layout and no copy is made.
// The pointer reaches into s and holds only while s lives unchanged.
const wchar_t* wide(const u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

u16string fromWide(const wchar_t* s, size_t n) {
    return u16string(reinterpret_cast<const char16_t*>(s), n);
}

// The system allocates the message buffer, so it is freed here with LocalFree once its text has
// been copied. A code without a message still gives a text, for example "Error 12345".
u16string systemErrorText(DWORD error) {
    wchar_t* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a pointer,
    // hence the cast. Inserts such as %1 must be ignored because no arguments are passed for them.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    u16string out;
    if (n && text) out = fromWide(text, n);
    if (text) LocalFree(text);
    // Windows ends its texts with "\r\n"; one final line feed (and its carriage return) go.
    if (!out.empty() && out.back() == u'\n') out.pop_back();
    if (!out.empty() && out.back() == u'\r') out.pop_back();
    if (out.empty()) out = u"Error " + fromUtf8(std::to_string(error));
    return out;
}

}  // namespace

// ---- files -------------------------------------------------------------------------------

File::~File() { close(); }

// Closes whatever was open first, so one object can be reused. On failure the handle stays invalid
// and errorText is filled; on success errorText is left untouched.
bool File::open(const u16string& path, OpenMode mode, u16string& errorText) {
    close();
    // Readers also share deletion, so others may rename or delete the file meanwhile; the writing
    // modes below withdraw that.
    DWORD access = GENERIC_READ, share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    DWORD disposition = OPEN_EXISTING;
    if (mode != OpenMode::Read) {
        access = GENERIC_READ | GENERIC_WRITE;
        share = FILE_SHARE_READ | FILE_SHARE_WRITE;
        // Create empties an existing file, while the other writing mode keeps its contents. Both
        // make the file if it is missing.
        disposition = mode == OpenMode::Create ? CREATE_ALWAYS : OPEN_ALWAYS;
    }
    for (int attempt = 0;; attempt++) {
        HANDLE h = CreateFileW(wide(path), access, share, nullptr, disposition,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            handle_ = h;
            return true;
        }
        DWORD error = GetLastError();
        // Windows refuses to truncate a file that some process has mapped, which often passes
        // soon. Attempts 0 to 9 each wait 100 ms, so the error is reported on the eleventh
        // failure, after about a second.
        if (error == ERROR_USER_MAPPED_FILE && mode != OpenMode::Read && attempt < 10) {
            Sleep(100);
            continue;
        }
        errorText = systemErrorText(error);
        return false;
    }
}

void File::close() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    // Resetting the handle makes a second close harmless, which open() and the destructor rely on.
    handle_ = INVALID_HANDLE_VALUE;
}

bool File::isOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

// A failed read shows only in the count, just as the end of the file does.
uint32_t File::read(void* buffer, uint32_t count) {
    DWORD n = 0;
    if (!ReadFile(handle_, buffer, count, &n, nullptr)) return n;
    return n;
}

// The count may be valid even when failed is set, so callers need both.
uint32_t File::write(const void* buffer, uint32_t count, bool& failed) {
    DWORD n = 0;
    failed = !WriteFile(handle_, buffer, count, &n, nullptr);
    return n;
}

// The size comes in two 32-bit halves: high 1 and low 0x10 make 0x100000010.
uint64_t File::size() {
    DWORD high = 0;
    DWORD low = GetFileSize(handle_, &high);
    return (static_cast<uint64_t>(high) << 32) | low;
}

// Moving by zero from the current position changes nothing but returns where the file pointer
// stands.
uint64_t File::tell() {
    LONG high = 0;
    DWORD low = SetFilePointer(handle_, 0, &high, FILE_CURRENT);
    return (static_cast<uint64_t>(static_cast<DWORD>(high)) << 32) | low;
}

// Origin 0 is the start, 1 the current position, anything else the end. A negative distance works
// in two's complement: -4 splits into high -1 and low 0xFFFFFFFC, which Windows joins again as a
// signed 64-bit move.
void File::seek(uint64_t offset, int origin) {
    LONG high = static_cast<LONG>(offset >> 32);
    DWORD method = origin == 0 ? FILE_BEGIN : origin == 1 ? FILE_CURRENT : FILE_END;
    SetFilePointer(handle_, static_cast<LONG>(offset & 0xFFFFFFFFu), &high, method);
}

// Cuts or extends the file at the current position, so seek to the wanted length first.
bool File::truncateHere() { return SetEndOfFile(handle_) != 0; }

// Values are FILETIME counts packed into 64 bits. A null pointer is handed on as null, which
// leaves that particular time unchanged.
bool File::setTimes(const uint64_t* creation, const uint64_t* lastAccess, const uint64_t* lastWrite) {
    FILETIME c, a, w;
    auto fill = [](FILETIME& f, const uint64_t* v) -> FILETIME* {
        if (!v) return nullptr;
        f.dwLowDateTime = static_cast<DWORD>(*v);
        f.dwHighDateTime = static_cast<DWORD>(*v >> 32);
        return &f;
    };
    return SetFileTime(handle_, fill(c, creation), fill(a, lastAccess), fill(w, lastWrite)) != 0;
}

bool fileExists(const u16string& path) {
    return GetFileAttributesW(wide(path)) != INVALID_FILE_ATTRIBUTES;
}

bool isDirectory(const u16string& path) {
    DWORD a = GetFileAttributesW(wide(path));
    // The failure value has every bit set, so without the first test a missing path would pass as
    // a directory.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Creates the last path component only; a missing parent or an existing directory gives false.
bool makeDirectory(const u16string& path) { return CreateDirectoryW(wide(path), nullptr) != 0; }

bool setFileAttributes(const u16string& path, uint32_t attributes) {
    return SetFileAttributesW(wide(path), attributes) != 0;
}

// A missing path returns INVALID_FILE_ATTRIBUTES unchanged, so compare with that before testing
// bits.
uint32_t getFileAttributes(const u16string& path) { return GetFileAttributesW(wide(path)); }

uint64_t getLastWriteTime(const u16string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide(path), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
           data.ftLastWriteTime.dwLowDateTime;
}

bool removeFile(const u16string& path) { return DeleteFileW(wide(path)) != 0; }

u16string currentDirectory() {
    wchar_t buffer[MAX_PATH + 1];
    DWORD n = GetCurrentDirectoryW(MAX_PATH + 1, buffer);
    // On success the count leaves out the terminator; when the buffer is too small it is the size
    // needed. A result above MAX_PATH therefore means the buffer holds no usable path.
    if (n == 0 || n > MAX_PATH) return u16string();
    return fromWide(buffer, n);
}

u16string tempDirectory() {
    wchar_t buffer[MAX_PATH + 2];
    DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    if (n == 0 || n > MAX_PATH + 1) return u16string();
    return fromWide(buffer, n);
}

u16string executablePath() {
    wchar_t buffer[32768];
    DWORD n = GetModuleFileNameW(nullptr, buffer, 32768);
    return fromWide(buffer, n);
}

// ---- program environment -----------------------------------------------------------------

void setArguments(int, char**) {}

u16string commandLine() {
    const wchar_t* line = GetCommandLineW();
    return line ? fromWide(line, wcslen(line)) : u16string();
}

// root indexes the table below, whose order callers depend on; the mask keeps the index within 0
// to 3. Any failure gives an empty string.
u16string readRegistryString(int root, const u16string& subKey, const u16string& valueName) {
    HKEY roots[4] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS};
    HKEY key;
    if (RegOpenKeyExW(roots[root & 3], wide(subKey), 0, KEY_READ, &key) != ERROR_SUCCESS) return u16string();
    DWORD size = 0, type = 0;
    u16string out;
    // With no buffer, this call only reports the size in bytes.
    if (RegQueryValueExW(key, wide(valueName), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        // Registry strings may be stored without a terminator, so two zero bytes are added. "ab"
        // stored in 4 bytes gets a 6-byte buffer, and the bounded length search over 3 units finds
        // 2.
        std::string buffer(size + 2, '\0');
        if (RegQueryValueExW(key, wide(valueName), nullptr, &type, reinterpret_cast<BYTE*>(&buffer[0]), &size) ==
            ERROR_SUCCESS) {
            const auto* text = reinterpret_cast<const wchar_t*>(buffer.data());
            out = fromWide(text, wcsnlen(text, (size + 2) / 2));
        }
    }
    RegCloseKey(key);
    return out;
}

bool launchFile(const u16string& path, const u16string& folder) {
    auto r = reinterpret_cast<intptr_t>(
        ShellExecuteW(nullptr, nullptr, wide(path), nullptr, wide(folder), SW_SHOWDEFAULT));
    // ShellExecuteW returns a number above 32 on success and an error code otherwise; it is not a
    // real handle.
    return r > 32;
}

// ---- time, threads, events ---------------------------------------------------------------

uint32_t milliseconds() { return timeGetTime(); }
// Raises the system timer resolution to 1 ms, and must be matched by one endTimerPeriod() call.
void beginTimerPeriod() { timeBeginPeriod(1); }
void endTimerPeriod() { timeEndPeriod(1); }
void sleepMs(uint32_t ms) { Sleep(ms); }
void yieldThread() { Sleep(0); }
uint64_t currentThreadId() { return GetCurrentThreadId(); }

// Shared by the Thread object and the running thread, so it must outlive the thread; the
// destructor joins before deleting it.
struct Thread::Impl {
    HANDLE handle = nullptr;
    Function function = nullptr;
    void* argument = nullptr;
};

static DWORD WINAPI threadMain(LPVOID p) {
    auto* impl = static_cast<Thread::Impl*>(p);
    impl->function(impl->argument);
    return 0;
}

Thread::Thread() : impl_(new Impl) {}

Thread::~Thread() {
    // A suspended thread would never finish, so it is resumed before the join.
    if (impl_->handle) {
        resume();
        join();
        CloseHandle(impl_->handle);
    }
    delete impl_;
}

bool Thread::start(Function function, void* argument, bool suspended) {
    // Both fields are set before CreateThread, since the new thread may read them before that call
    // returns.
    impl_->function = function;
    impl_->argument = argument;
    DWORD id;
    impl_->handle = CreateThread(nullptr, 0, threadMain, impl_, suspended ? CREATE_SUSPENDED : 0, &id);
    return impl_->handle != nullptr;
}

void Thread::suspend() {
    if (impl_->handle) SuspendThread(impl_->handle);
}

// ResumeThread returns the count from before the call: a thread suspended twice yields 2, then 1,
// and the loop stops with the thread running.
void Thread::resume() {
    // Resume until the suspend count is 0, so a paused worker is never left asleep.
    if (impl_->handle)
        while (ResumeThread(impl_->handle) > 1) {
        }
}

void Thread::join() {
    if (impl_->handle) WaitForSingleObject(impl_->handle, INFINITE);
}

// A zero timeout polls without blocking. The result is false before start() as well as after the
// thread has ended.
bool Thread::running() const {
    return impl_->handle && WaitForSingleObject(impl_->handle, 0) == WAIT_TIMEOUT;
}

void Thread::lowerPriority() {
    if (impl_->handle) SetThreadPriority(impl_->handle, THREAD_PRIORITY_BELOW_NORMAL);
}

void Thread::checkpoint() {}

struct Event::Impl {
    HANDLE handle;
};

// The event resets itself and starts unset: each set() lets one waiter through, is remembered if
// nobody waits yet, and merges with an earlier one not yet consumed.
Event::Event() : impl_(new Impl{CreateEventW(nullptr, FALSE, FALSE, nullptr)}) {}

Event::~Event() {
    if (impl_->handle) CloseHandle(impl_->handle);
    delete impl_;
}

void Event::set() { SetEvent(impl_->handle); }
void Event::wait() { WaitForSingleObject(impl_->handle, INFINITE); }
bool Event::waitFor(uint32_t ms) { return WaitForSingleObject(impl_->handle, ms) == WAIT_OBJECT_0; }

// ---- memory ------------------------------------------------------------------------------

size_t pageSize() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}

void* allocatePages(size_t size) {
    // VirtualAlloc rejects a size of zero, so null here can mean an empty request as well as a
    // failure.
    if (size == 0) return nullptr;
    return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void freePages(void* pointer, size_t) {
    // MEM_RELEASE demands size 0 and the base address of the allocation, which is why the size
    // parameter is ignored.
    if (pointer) VirtualFree(pointer, 0, MEM_RELEASE);
}

// Takes address space only; touching it faults until commitPages() has backed that range with
// memory.
void* reservePages(size_t size) {
    if (size == 0) return nullptr;
    return VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_READWRITE);
}

bool commitPages(void* pointer, size_t size) {
    return VirtualAlloc(pointer, size, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

// Drops the contents but keeps the addresses reserved, so the range can be committed again and
// then reads as zeros.
void decommitPages(void* pointer, size_t size) { VirtualFree(pointer, size, MEM_DECOMMIT); }

void releasePages(void* pointer, size_t) {
    if (pointer) VirtualFree(pointer, 0, MEM_RELEASE);
}

// ---- text --------------------------------------------------------------------------------

unsigned systemCodePage() { return GetACP(); }

// The first conversion measures, the second fills. If the code page cannot be used, ASCII bytes
// survive and each other byte becomes a question mark.
u16string decodeCodePage(const char* bytes, size_t count, unsigned codePage) {
    if (count == 0) return u16string();
    int n = MultiByteToWideChar(codePage, 0, bytes, static_cast<int>(count), nullptr, 0);
    if (n <= 0) {
        u16string out;
        for (size_t i = 0; i < count; i++) {
            unsigned char b = static_cast<unsigned char>(bytes[i]);
            out.push_back(b < 0x80 ? b : u'?');
        }
        return out;
    }
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, bytes, static_cast<int>(count), &w[0], n);
    return fromWide(w.data(), w.size());
}

// Measures, then converts, like decodeCodePage(). In the fallback each UTF-16 unit is handled
// alone, so a surrogate pair becomes two question marks.
std::string encodeCodePage(const u16string& text, unsigned codePage) {
    if (text.empty()) return std::string();
    int n = WideCharToMultiByte(codePage, 0, wide(text), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
    if (n <= 0) {
        std::string out;
        for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
        return out;
    }
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(codePage, 0, wide(text), static_cast<int>(text.size()), &out[0], n, nullptr,
                        nullptr);
    return out;
}

}  // namespace platform
