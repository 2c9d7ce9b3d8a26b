// What the list, test and extract commands share: opening an archive or self-extractor with
// a password or key file from the command line, and a host that answers from the terminal.
#pragma once

#include <string>
#include <vector>

#include "foundation/vxString.h"
#include "vx/HostInterface.h"
#include "vx/VXArchive.h"

namespace vxtool {

enum class OverwriteMode { Ask, Always, Never };

class ConsoleHost : public vxArchiveSystemInterface {
public:
    ConsoleHost();
    ~ConsoleHost() override;
    int askPassword(vxString& text, bool allowKeyFile) override;
    bool askVolume(vxString& name) override;
    ProgressReporter* progress() override { return reporter; }
    vxFile* logStream() override { return log; }
    int askOverwrite(const vxString& fileName) override;

    std::string password;
    bool hasPassword = false;
    std::string keyFileText;
    bool hasKeyFile = false;

    ProgressReporter* reporter;
    vxFile* log;
};

// Opens the archive; on failure prints "vx: ARCHIVE: message" and returns null. With
// `verify`, every volume's digest is checked first.
vxVX_Archive* openArchive(const std::string& path, ConsoleHost& host, bool verify = false);
// Prints one line per failed entry ("vx: PATH: reason") and returns how many there were.
int reportFailures(const vxVX_Archive& archive);
std::string utf8(const vxString& text);
vxString fromArgument(const std::string& text);
// A folder given on the command line, made absolute against the current folder.
vxString absoluteFolder(const std::string& folder);
bool readWholeFile(const std::string& path, std::string& out);

// "-p PASSWORD" or "-k KEYFILE" at args[i]: stores it in the host and steps i past the value.
// A key file that cannot be read is reported on stderr.
enum class SecretOption { NotOne, Taken, Unreadable };
SecretOption takeSecretOption(const std::vector<std::string>& args, size_t& i, ConsoleHost& host);

}  // namespace vxtool
