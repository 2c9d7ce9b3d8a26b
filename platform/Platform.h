// The operating-system services the program needs, and nothing else. Everything above this
// layer is portable; this header and its two implementations (posix/, win32/) are the only
// places that include an OS header.
//
// Paths are UTF-16 with '\' separators, as the archive stores them. The POSIX implementation
// turns '\' into '/' (and drops a leading drive "X:" nowhere: callers never pass one there)
// where a path meets the file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

using u16string = std::u16string;

// ---- files -------------------------------------------------------------------------------

enum class OpenMode { Read = 0, Create = 1, OpenOrCreate = 2 };

// One unbuffered byte file with 64-bit positions. Not copyable.
class File {
public:
    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens the file; on failure returns false and fills errorText with the system's text
    // for the error (no trailing line feed).
    bool open(const u16string& path, OpenMode mode, u16string& errorText);
    void close();
    bool isOpen() const;

    // Read returns the count read (0 at the end or on error). Write returns the count written
    // and sets `failed` when the call itself failed.
    uint32_t read(void* buffer, uint32_t count);
    uint32_t write(const void* buffer, uint32_t count, bool& failed);
    uint64_t size();
    uint64_t tell();
    void seek(uint64_t offset, int origin);  // 0 start, 1 current, anything else end
    bool truncateHere();                     // the current position becomes the end
    // File times as Windows FILETIME values (100 ns since 1601); a null pointer leaves that
    // time unchanged. Returns whether the system accepted the call.
    bool setTimes(const uint64_t* creation, const uint64_t* lastAccess, const uint64_t* lastWrite);

private:
#ifdef _WIN32
    void* handle_ = reinterpret_cast<void*>(static_cast<intptr_t>(-1));
#else
    int fd_ = -1;
#endif
};

bool fileExists(const u16string& path);
bool isDirectory(const u16string& path);
bool makeDirectory(const u16string& path);
// Windows attribute bits (0x01 read-only, 0x02 hidden, 0x04 system, 0x10 directory, 0x20
// archive). On POSIX only read-only maps to the permission bits.
bool setFileAttributes(const u16string& path, uint32_t attributes);
uint32_t getFileAttributes(const u16string& path);  // 0xFFFFFFFF when missing
// Last-write time of a file as a FILETIME value, 0 when missing.
uint64_t getLastWriteTime(const u16string& path);
bool removeFile(const u16string& path);

// The current directory and the temporary folder, '\' separated, without a guarantee of a
// trailing separator. Empty on failure.
u16string currentDirectory();
u16string tempDirectory();
// Full path of the running executable.
u16string executablePath();

// ---- program environment -----------------------------------------------------------------

// The process's command line as one text (Windows: as the system holds it; POSIX: the
// arguments joined with blanks, quoted where they hold one).
u16string commandLine();
// POSIX programs hand their arguments over at start (Windows reads its own).
void setArguments(int argc, char** argv);
// A registry value as text; empty when the key or value is missing (always on POSIX).
// root: 0 HKEY_CLASSES_ROOT, 1 HKEY_CURRENT_USER, 2 HKEY_LOCAL_MACHINE, 3 HKEY_USERS.
u16string readRegistryString(int root, const u16string& subKey, const u16string& valueName);
// Opens a file with the system's default action, `folder` being the started program's
// current directory. Returns whether it could be started.
bool launchFile(const u16string& path, const u16string& folder);

// ---- time, threads, events ---------------------------------------------------------------

// A millisecond clock that wraps at 2^32 like the multimedia timer.
uint32_t milliseconds();
// Ask for (and give back) the 1 ms resolution of that clock.
void beginTimerPeriod();
void endTimerPeriod();
void sleepMs(uint32_t ms);
void yieldThread();  // Sleep(0)
uint64_t currentThreadId();

// A thread that can be created suspended, resumed and suspended again. Suspension is
// cooperative on POSIX: the worker stops at its next call of `Thread::checkpoint`.
class Thread {
public:
    using Function = void (*)(void* argument);
    Thread();
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    bool start(Function function, void* argument, bool suspended);
    void suspend();
    void resume();
    void join();
    bool running() const;
    void lowerPriority();  // below-normal priority

    // Called by worker loops; blocks while the thread is suspended (POSIX). A no-op on
    // Windows, where suspension is done by the system.
    static void checkpoint();

    struct Impl;

private:
    Impl* impl_;
};

// An auto-reset event, initially not signalled.
class Event {
public:
    Event();
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    void set();
    void wait();
    bool waitFor(uint32_t ms);  // true when signalled

    struct Impl;

private:
    Impl* impl_;
};

// ---- memory ------------------------------------------------------------------------------

size_t pageSize();
// Reserves and commits `size` bytes of zero-filled, page-aligned memory; null on failure.
void* allocatePages(size_t size);
void freePages(void* pointer, size_t size);
// Address space without memory behind it: reserve a range, commit (zero-filled, read-write)
// and decommit page-aligned parts of it, release the whole range.
void* reservePages(size_t size);  // null on failure
bool commitPages(void* pointer, size_t size);
void decommitPages(void* pointer, size_t size);
void releasePages(void* pointer, size_t size);

// ---- text --------------------------------------------------------------------------------

// Windows code page of the system's narrow texts (GetACP); 1252 on POSIX.
unsigned systemCodePage();
// Conversion between UTF-16 and a Windows code page number (1250, 866, 20866, 28591, ...).
// Characters that do not exist on the target side become '?'.
u16string decodeCodePage(const char* bytes, size_t count, unsigned codePage);
std::string encodeCodePage(const u16string& text, unsigned codePage);

// UTF-8 for the file system and the terminal (lossless for valid UTF-16).
std::string toUtf8(const u16string& text);
u16string fromUtf8(const std::string& text);

}  // namespace platform
