// POSIX (Linux) implementation of the platform layer.
#include "platform/Platform.h"

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <iconv.h>
#include <mutex>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <fcntl.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// Archive paths keep '\'; the file system wants '/'.
std::string nativePath(const u16string& path) {
    // The change is made on a copy. Every '\' becomes a separator, so a POSIX name that holds a
    // real backslash cannot be reached through this layer.
    u16string p = path;
    for (auto& c : p)
        if (c == u'\\') c = u'/';
    return toUtf8(p);
}

u16string fromNativePath(const std::string& path) {
    u16string p = fromUtf8(path);
    for (auto& c : p)
        if (c == u'/') c = u'\\';
    return p;
}

// Seconds between 1601-01-01 and 1970-01-01.
constexpr uint64_t kEpochDelta = 11644473600ULL;

struct timespec toTimespec(uint64_t fileTime) {
    struct timespec ts;
    uint64_t units = fileTime;
    // The subtraction is signed, so times before 1970 become negative seconds, while the
    // nanoseconds come from the remainder and stay positive. 116,444,736,000,000,015 gives 0 s and
    // 1,500 ns.
    int64_t seconds = static_cast<int64_t>(units / 10000000ULL) - static_cast<int64_t>(kEpochDelta);
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>((units % 10000000ULL) * 100);
    return ts;
}

}  // namespace

// ---- files -------------------------------------------------------------------------------

File::~File() { close(); }

bool File::open(const u16string& path, OpenMode mode, u16string& errorText) {
    // A File can be opened again: whatever it held is closed first, even if the new open then
    // fails.
    close();
    int flags = O_RDONLY;
    if (mode == OpenMode::Create) flags = O_RDWR | O_CREAT | O_TRUNC;
    if (mode == OpenMode::OpenOrCreate) flags = O_RDWR | O_CREAT;
    std::string native = nativePath(path);
    // O_CLOEXEC keeps the descriptor out of programs started by launchFile. The process's umask
    // narrows the 0666 permissions.
    fd_ = ::open(native.c_str(), flags | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        errorText = fromUtf8(std::strerror(errno));
        return false;
    }
    struct stat st;
    // POSIX lets a folder be opened for reading, and the error would only show at the first read.
    // Turning it away here makes open itself fail, with the system's text for EISDIR.
    if (fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        errorText = fromUtf8(std::strerror(EISDIR));
        return false;
    }
    // Only a hint for read-ahead, so its result does not matter.
    posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

void File::close() {
    if (fd_ >= 0) ::close(fd_);
    // The reset lets open and the destructor call close again without closing a descriptor number
    // that may since belong to another file.
    fd_ = -1;
}

bool File::isOpen() const { return fd_ >= 0; }

uint32_t File::read(void* buffer, uint32_t count) {
    uint32_t done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    // A single system call may return fewer bytes than asked for, so the loop goes on until the
    // count is met, the file ends or an error occurs. A signal that interrupts the call is not an
    // error and leads to a retry. Bytes read before an error still count.
    while (done < count) {
        ssize_t n = ::read(fd_, out + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<uint32_t>(n);
    }
    return done;
}

uint32_t File::write(const void* buffer, uint32_t count, bool& failed) {
    failed = false;
    uint32_t done = 0;
    auto* in = static_cast<const uint8_t*>(buffer);
    // Partial writes are continued from where they stopped. Since a full disk leaves `failed`
    // false, a caller has to compare the returned count with the requested one as well.
    while (done < count) {
        ssize_t n = ::write(fd_, in + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // A full disk is a short successful write in the Windows model.
            if (errno != ENOSPC) failed = true;
            break;
        }
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
    }
    return done;
}

uint64_t File::size() {
    struct stat st;
    // Asking for the status leaves the file position alone, which seeking to the end would not.
    if (fstat(fd_, &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

uint64_t File::tell() {
    off_t p = lseek(fd_, 0, SEEK_CUR);
    return p < 0 ? 0 : static_cast<uint64_t>(p);
}

void File::seek(uint64_t offset, int origin) {
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    // Offsets beyond the signed range cannot be addressed; clamp rather than wrap.
    off_t o = offset > static_cast<uint64_t>(LLONG_MAX) ? static_cast<off_t>(LLONG_MAX)
                                                         : static_cast<off_t>(offset);
    // For moves from the current position or the end, a huge offset is a negative one in unsigned
    // form: 2^64 - 16 becomes -16 again here. The clamp above therefore holds for origin 0 only.
    if (origin != 0 && offset > static_cast<uint64_t>(LLONG_MAX))
        o = static_cast<off_t>(static_cast<int64_t>(offset));  // a negative relative move
    lseek(fd_, o, whence);
}

bool File::truncateHere() {
    off_t p = lseek(fd_, 0, SEEK_CUR);
    if (p < 0) return false;
    // The position itself does not move. If it lies past the end, ftruncate lengthens the file
    // with zeros.
    return ftruncate(fd_, p) == 0;
}

bool File::setTimes(const uint64_t* creation, const uint64_t* lastAccess, const uint64_t* lastWrite) {
    (void)creation;  // POSIX files have no settable creation time
    struct timespec ts[2];
    // Slot 0 is the access time and slot 1 the write time. UTIME_OMIT tells futimens to leave a
    // slot's time unchanged, so it stays in place for a null pointer.
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_nsec = UTIME_OMIT;
    ts[0].tv_sec = ts[1].tv_sec = 0;
    if (lastAccess) ts[0] = toTimespec(*lastAccess);
    if (lastWrite) ts[1] = toTimespec(*lastWrite);
    return futimens(fd_, ts) == 0;
}

bool fileExists(const u16string& path) {
    // Folders count as existing too. Symbolic links are followed, so a link whose target is gone
    // counts as missing.
    return access(nativePath(path).c_str(), F_OK) == 0;
}

bool isDirectory(const u16string& path) {
    struct stat st;
    return stat(nativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeDirectory(const u16string& path) {
    // Makes a single level and returns false when the name already exists or its parent is
    // missing; the caller deals with both cases beforehand.
    return mkdir(nativePath(path).c_str(), 0777) == 0;
}

bool setFileAttributes(const u16string& path, uint32_t attributes) {
    std::string native = nativePath(path);
    struct stat st;
    if (stat(native.c_str(), &st) != 0) return false;
    // The other permission bits are kept. Read-only takes write access from everyone, while
    // clearing it gives write access back to the owner alone: 0664 becomes 0444 and then 0644.
    mode_t mode = st.st_mode & 07777;
    if (attributes & 0x01)
        mode &= ~static_cast<mode_t>(0222);
    else
        mode |= S_IWUSR;
    return chmod(native.c_str(), mode) == 0;
}

uint32_t getFileAttributes(const u16string& path) {
    struct stat st;
    if (stat(nativePath(path).c_str(), &st) != 0) return 0xFFFFFFFFu;
    uint32_t a = S_ISDIR(st.st_mode) ? 0x10u : 0x20u;
    // Read-only mirrors the owner's write bit, the same bit setFileAttributes restores, and says
    // nothing about whether this process may write.
    if (!(st.st_mode & S_IWUSR)) a |= 0x01u;
    return a;
}

uint64_t getLastWriteTime(const u16string& path) {
    struct stat st;
    if (stat(nativePath(path).c_str(), &st) != 0) return 0;
    // The shift to 1601 is made in seconds, before scaling to 100 ns units. One second and 500 ns
    // after the start of 1970 gives 116,444,736,010,000,005.
    return (static_cast<uint64_t>(st.st_mtim.tv_sec) + kEpochDelta) * 10000000ULL +
           static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100;
}

bool removeFile(const u16string& path) {
    return unlink(nativePath(path).c_str()) == 0;
}

u16string currentDirectory() {
    char buffer[PATH_MAX];
    if (!getcwd(buffer, sizeof buffer)) return u16string();
    return fromNativePath(buffer);
}

u16string tempDirectory() {
    const char* t = getenv("TMPDIR");
    // A TMPDIR that is set but empty is treated like one that is not set.
    if (!t || !*t) t = "/tmp";
    return fromNativePath(t);
}

u16string executablePath() {
    char buffer[PATH_MAX];
    // readlink adds no terminator, so one byte of the buffer is held back for the zero stored
    // below.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return u16string();
    buffer[n] = 0;
    return fromNativePath(buffer);
}

// ---- program environment -----------------------------------------------------------------

namespace {
std::vector<std::string>& savedArguments() {
    // Built on first use, so it is ready even if called while other static objects are still being
    // constructed.
    static std::vector<std::string> arguments;
    return arguments;
}
}  // namespace

void setArguments(int argc, char** argv) {
    // The texts are copied and replace any earlier set. Until this has run, commandLine returns an
    // empty text.
    savedArguments().assign(argv, argv + argc);
}

u16string commandLine() {
    std::string line;
    // The program name is included as the first argument. The arguments `a` and `b c` after the
    // name `x` give: x a "b c".
    for (const auto& a : savedArguments()) {
        if (!line.empty()) line += ' ';
        if (a.find(' ') != std::string::npos)
            line += '"' + a + '"';
        else
            line += a;
    }
    return fromUtf8(line);
}

u16string readRegistryString(int, const u16string&, const u16string&) { return u16string(); }

bool launchFile(const u16string& path, const u16string& folder) {
    // Both texts are converted before the fork. In a program with several threads the child must
    // not allocate memory, as another thread may have held the allocator's lock at that moment.
    std::string target = nativePath(path), dir = nativePath(folder);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // The folder changes before the target is looked up, so a relative target is resolved
        // against `folder`.
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
        // An executable is started as it is; anything else goes to the desktop's opener.
        if (access(target.c_str(), X_OK) == 0) execl(target.c_str(), target.c_str(), static_cast<char*>(nullptr));
        // Reached when the target is not executable or when execl came back, which it does only on
        // failure. A folder passes the X_OK test, fails to execute and so ends up with the opener.
        execlp("xdg-open", "xdg-open", target.c_str(), static_cast<char*>(nullptr));
        // _exit skips the exit handlers and buffered output that the child copied from the parent,
        // which would otherwise run or be written twice.
        _exit(127);
    }
    // The parent does not wait, so true means that the child process was created; a failed chdir
    // or exec shows only in the child's exit status.
    return true;
}

// ---- time, threads, events ---------------------------------------------------------------

uint32_t milliseconds() {
    struct timespec ts;
    // The monotonic clock is not moved by changes to the system time. Its start is arbitrary, so
    // only differences between two values carry meaning.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The sum is made in 64 bits and then cut to 32, which gives the wrap after about 49.7 days.
    // Unsigned subtraction of two values stays right across one wrap.
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

void beginTimerPeriod() {}
void endTimerPeriod() {}

void sleepMs(uint32_t ms) {
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // nanosleep stores the time still left in ts, so a sleep broken by a signal goes on for the
    // remainder instead of starting over.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void yieldThread() { sched_yield(); }

uint64_t currentThreadId() { return static_cast<uint64_t>(gettid()); }

// State shared between the owner and the worker, kept on the heap. Once the worker runs, the mutex
// guards suspended and finished, and cv announces that suspended was cleared. function and
// argument are set before the thread is created, so the worker reads them without the lock.
struct Thread::Impl {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable cv;
    bool suspended = false;
    bool finished = false;
    Function function = nullptr;
    void* argument = nullptr;
};

namespace {
// Lets the static checkpoint find the state of the thread it runs on. It stays null on the main
// thread and on threads not started through Thread.
thread_local Thread::Impl* currentThreadImpl = nullptr;
}

Thread::Thread() : impl_(new Impl) {}

// A worker blocked in checkpoint would never end, so it is resumed before the join. Impl is
// deleted last because the worker uses it up to its final statement. Destroying a Thread therefore
// waits until its function has returned.
Thread::~Thread() {
    resume();
    join();
    delete impl_;
}

// An earlier run must have been joined before this is called again, because assigning to a
// std::thread that is still joinable ends the program.
bool Thread::start(Function function, void* argument, bool suspended) {
    impl_->function = function;
    impl_->argument = argument;
    impl_->suspended = suspended;
    impl_->finished = false;
    Impl* impl = impl_;
    try {
        impl_->thread = std::thread([impl] {
            currentThreadImpl = impl;
            // This is how a thread starts suspended: it exists, but waits here before entering the
            // function until resume is called.
            checkpoint();
            impl->function(impl->argument);
            std::lock_guard<std::mutex> lock(impl->mutex);
            impl->finished = true;
        });
    } catch (...) {
        // std::thread reports by exception that no thread could be created; here that becomes a
        // return value.
        return false;
    }
    return true;
}

void Thread::suspend() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Only sets the flag and returns at once. The worker runs on to its next checkpoint, so the
    // caller must not assume that it has already stopped.
    impl_->suspended = true;
}

void Thread::resume() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->suspended = false;
    }
    // Waking happens after the lock is given up, so the worker does not wake only to wait for the
    // mutex.
    impl_->cv.notify_all();
}

void Thread::join() {
    // The test makes join harmless for a thread that was not started or is already joined. A
    // suspended worker has to be resumed first, or this waits on it.
    if (impl_->thread.joinable()) impl_->thread.join();
}

bool Thread::running() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // A suspended worker counts as running. Once the function has returned the answer is false,
    // even before join.
    return impl_->thread.joinable() && !impl_->finished;
}

void Thread::lowerPriority() {
    // Raising a thread's nice value is one-way without privileges and nothing depends on
    // it on Linux: the worker keeps the normal priority.
}

void Thread::checkpoint() {
    Impl* impl = currentThreadImpl;
    if (!impl) return;
    std::unique_lock<std::mutex> lock(impl->mutex);
    // The condition is tested before waiting and after each wake-up, so a worker that is not
    // suspended passes straight through and a spurious wake-up does not release a suspended one.
    impl->cv.wait(lock, [impl] { return !impl->suspended; });
}

// The flag remembers a set that finds nobody waiting, so the next wait returns at once. Several
// sets before a wait merge into one.
struct Event::Impl {
    std::mutex mutex;
    std::condition_variable cv;
    bool signalled = false;
};

Event::Event() : impl_(new Impl) {}
Event::~Event() { delete impl_; }

void Event::set() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->signalled = true;
    }
    // One waiter is enough, as the first to wake clears the flag again.
    impl_->cv.notify_one();
}

void Event::wait() {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    impl_->cv.wait(lock, [this] { return impl_->signalled; });
    // Cleared under the same lock under which it was seen set, so a single set cannot let two
    // waiters through.
    impl_->signalled = false;
}

bool Event::waitFor(uint32_t ms) {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    // On a timeout the flag is tested one last time, so a set that arrives just at the limit still
    // counts as signalled.
    if (!impl_->cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return impl_->signalled; }))
        return false;
    impl_->signalled = false;
    return true;
}

// ---- memory ------------------------------------------------------------------------------

size_t pageSize() {
    long p = sysconf(_SC_PAGESIZE);
    // sysconf returns -1 on failure, and 4096 then stands in.
    return p > 0 ? static_cast<size_t>(p) : 4096;
}

void* allocatePages(size_t size) {
    if (size == 0) return nullptr;
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure with MAP_FAILED, which is not null, so it is translated for callers
    // that test for null.
    return p == MAP_FAILED ? nullptr : p;
}

void freePages(void* pointer, size_t size) {
    if (pointer) munmap(pointer, size);
}

void* reservePages(size_t size) {
    if (size == 0) return nullptr;
    // Without access rights or reserved swap space, the range only takes up addresses. Touching it
    // before commitPages faults.
    void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool commitPages(void* pointer, size_t size) {
    // Only the access rights change here; the system supplies zeroed memory at the first touch of
    // a page. Committing a range that is already committed keeps its contents.
    if (mprotect(pointer, size, PROT_READ | PROT_WRITE) != 0) return false;
#ifdef MADV_HUGEPAGE
    // Large tables are touched all over: fewer, larger pages save most of the faults.
    if (size >= (size_t(2) << 20)) madvise(pointer, size, MADV_HUGEPAGE);
#endif
    return true;
}

void decommitPages(void* pointer, size_t size) {
    // A fresh inaccessible mapping over the range drops the pages; the next commit sees zeros.
    mmap(pointer, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
}

void releasePages(void* pointer, size_t size) {
    if (pointer) munmap(pointer, size);
}

// ---- text --------------------------------------------------------------------------------

unsigned systemCodePage() { return 1252; }

namespace {

// Maps Windows code page numbers to the names iconv knows. Null for any other number sends both
// converters to their fallback, which keeps ASCII and turns the rest into '?'.
const char* iconvName(unsigned codePage) {
    switch (codePage) {
    case 775: return "CP775";
    case 850: return "CP850";
    case 852: return "CP852";
    case 855: return "CP855";
    case 866: return "CP866";
    case 932: return "CP932";
    case 936: return "CP936";
    case 949: return "CP949";
    case 950: return "CP950";
    case 1250: return "CP1250";
    case 1251: return "CP1251";
    case 1252: return "CP1252";
    case 1253: return "CP1253";
    case 1254: return "CP1254";
    case 1255: return "CP1255";
    case 1256: return "CP1256";
    case 1257: return "CP1257";
    case 1258: return "CP1258";
    case 20866: return "KOI8-R";
    case 28591: return "ISO-8859-1";
    case 28592: return "ISO-8859-2";
    case 28594: return "ISO-8859-4";
    case 28595: return "ISO-8859-5";
    case 28605: return "ISO-8859-15";
    case 50222: return "ISO-2022-JP";
    case 50225: return "ISO-2022-KR";
    case 50229: return "ISO-2022-CN";
    case 51932: return "EUC-JP";
    case 51936: return "EUC-CN";
    case 51949: return "EUC-KR";
    case 51950: return "EUC-TW";
    case 65001: return "UTF-8";
    default: return nullptr;
    }
}

}  // namespace

u16string decodeCodePage(const char* bytes, size_t count, unsigned codePage) {
    u16string out;
    if (count == 0) return out;
    if (codePage == 28591) {  // the common case, no iconv needed
        out.resize(count);
        // These bytes equal the first 256 Unicode code points, so widening is the whole
        // conversion. Without the unsigned cast, a signed char 0xE9 would become 0xFFE9.
        for (size_t i = 0; i < count; i++) out[i] = static_cast<unsigned char>(bytes[i]);
        return out;
    }
    const char* name = iconvName(codePage);
    // Naming the byte order keeps iconv from adding a byte-order mark and fixes the layout that
    // the last loop puts together.
    iconv_t cd = name ? iconv_open("UTF-16LE", name) : reinterpret_cast<iconv_t>(-1);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        for (size_t i = 0; i < count; i++) {
            unsigned char b = static_cast<unsigned char>(bytes[i]);
            out.push_back(b < 0x80 ? b : u'?');
        }
        return out;
    }
    // Room for two UTF-16 units per input byte and some spare; the E2BIG test below ends the loop
    // if that should run out.
    std::string buffer(count * 4 + 8, '\0');
    char* in = const_cast<char*>(bytes);
    size_t inLeft = count;
    char* o = &buffer[0];
    size_t outLeft = buffer.size();
    while (inLeft > 0) {
        // iconv moves the pointers past everything converted before it stopped, so each round
        // resumes at the offending byte.
        size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG) break;
            // An invalid or incomplete sequence: one '?' for its first byte.
            if (outLeft < 2) break;
            *o++ = '?';
            *o++ = 0;
            outLeft -= 2;
            // Skipping one byte guarantees progress. As UTF-8, the bytes 41 FF 42 become "A?B".
            in++;
            inLeft--;
        }
    }
    iconv_close(cd);
    size_t produced = buffer.size() - outLeft;
    // Low byte first, as in UTF-16LE, so the result does not depend on the machine's own byte
    // order.
    for (size_t i = 0; i + 1 < produced; i += 2)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(buffer[i]) |
                                            static_cast<unsigned char>(buffer[i + 1]) << 8));
    return out;
}

std::string encodeCodePage(const u16string& text, unsigned codePage) {
    std::string out;
    if (text.empty()) return out;
    const char* name = iconvName(codePage);
    iconv_t cd = name ? iconv_open(name, "UTF-16LE") : reinterpret_cast<iconv_t>(-1);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
        return out;
    }
    std::string input;
    input.reserve(text.size() * 2);
    // The units are laid out low byte first to match the name given to iconv_open on any machine.
    for (char16_t c : text) {
        input.push_back(static_cast<char>(c & 0xFF));
        input.push_back(static_cast<char>(c >> 8));
    }
    // Eight bytes per unit leave room for multi-byte characters and for the escape sequences of
    // the ISO-2022 encodings, including the closing one.
    std::string buffer(text.size() * 8 + 16, '\0');
    char* in = &input[0];
    size_t inLeft = input.size();
    char* o = &buffer[0];
    size_t outLeft = buffer.size();
    while (inLeft > 0) {
        size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG || outLeft < 1) break;
            // A character the code page lacks (or a lone surrogate): '?' for its unit.
            *o++ = '?';
            outLeft--;
            in += 2;
            // One 16-bit unit is skipped at a time, so a surrogate pair the code page cannot
            // express gives two '?'.
            inLeft = inLeft >= 2 ? inLeft - 2 : 0;
        }
    }
    // Return to the initial shift state for the stateful ISO-2022 encodings.
    iconv(cd, nullptr, nullptr, &o, &outLeft);
    iconv_close(cd);
    // outLeft has been counted down by each write, so this takes the bytes produced and leaves out
    // the zero padding behind them.
    out.assign(buffer.data(), buffer.size() - outLeft);
    return out;
}

}  // namespace platform
