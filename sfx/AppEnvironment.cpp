/*
 * Splits the command line into words and works out the program folder, once per process. Both
 * constructors store a line and run build(), which prefers the registry's path and otherwise
 * derives the folder from the first word. appEnvironment() creates the shared instance under a
 * spin lock.
 */
#include "sfx/AppEnvironment.h"

#include <atomic>

#include "io/FileSystem.h"
#include "platform/Platform.h"

void splitCommandLine(const vxString& line, vxStringVector& words) {
    int i = 0;
    const int n = line.length();
    while (i < n) {
        while (i < n && line[i] == u' ') i++;
        if (i >= n) break;
        int start, end;
        if (line[i] == u'"') {
            start = i + 1;
            end = line.find(u'"', start);
            if (end < 0) end = n;
        } else {
            start = i;
            end = line.find(u' ', start);
            if (end < 0) end = n;
        }
        // The end index is inclusive. For "a b" in quotes, start is 1 and the closing quote is at
        // 4, so units 1 to 3 are taken; an empty pair of quotes still adds an empty word.
        words.push(new vxString(end > start ? line.substring(start, end - 1) : vxString()));
        i = end + 1;
    }
}

vxString readRegistryValue(const vxString& keyPath, const vxString& valueName) {
    int slash = keyPath.find(u'\\');
    vxString rootName = slash < 0 ? keyPath : keyPath.substring(0, slash - 1);
    vxString subKey = slash < 0 ? vxString() : keyPath.substring(slash + 1, -1);
    // These numbers are positions in the root table of platform::readRegistryString().
    int root = 0;
    if (rootName.compareNoCase(vxString("HKEY_CURRENT_USER")) == 0) root = 1;
    else if (rootName.compareNoCase(vxString("HKEY_LOCAL_MACHINE")) == 0) root = 2;
    else if (rootName.compareNoCase(vxString("HKEY_USERS")) == 0) root = 3;
    return vxString(platform::readRegistryString(root, subKey.str(), valueName.str()));
}

AppEnvironment::AppEnvironment() : commandLine(platform::commandLine()) { build(); }

AppEnvironment::AppEnvironment(const vxString& line) : commandLine(line) { build(); }

void AppEnvironment::build() {
    splitCommandLine(commandLine, arguments);
    vxString installed = readRegistryValue(vxString("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vexa"), vxString("path"));
    if (!installed.empty()) {
        programFolder = installed.folderPart(true);
        return;
    }
    vxString first = firstArgument();
    programFolder = first.folderPart(true);
    if (programFolder.isAbsolute()) return;
    programFolder = vxString();
    vxString candidate(platform::currentDirectory());
    candidate.ensureTrailingBackslash();
    if (first[0] != u'\\') candidate.append(first);
    // No dot after the last backslash means no extension: in C:\my.dir\setup the backslash is at 9
    // and the dot at 5, so .exe is added.
    if (candidate.findLast(u'\\') >= candidate.findLast(u'.')) candidate.append(vxString(".exe"));
    if (fileExists(candidate)) programFolder = candidate.folderPart(true);
}

AppEnvironment& appEnvironment() {
    static std::atomic<int> spin{0};
    static std::atomic<AppEnvironment*> instance{nullptr};
    AppEnvironment* e = instance.load();
    if (e) return *e;
    while (spin.exchange(1) != 0) platform::sleepMs(1);
    // Checked again under the lock, because another thread may have created the instance while
    // this one waited.
    if (!instance.load()) instance.store(new AppEnvironment());
    spin.store(0);
    return *instance.load();
}
