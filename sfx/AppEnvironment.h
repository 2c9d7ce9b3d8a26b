// The program environment: the command line split into words, and the folder of the
// installed archiver (where the language dictionaries are looked for).
#pragma once

#include "foundation/Containers.h"
#include "foundation/Locks.h"
#include "foundation/vxString.h"

using vxStringVector = vxVector<vxString*, _vector_destroy_delete_pointer<vxString*>>;

// Splits at blanks; a word that starts with a double quote runs to the next one (or the end)
// and loses its quotes.
void splitCommandLine(const vxString& line, vxStringVector& words);

// A registry value by its full key path ("HKEY_LOCAL_MACHINE\SOFTWARE\Vexa"); the root name is
// compared ignoring case, and an unknown one means HKEY_CLASSES_ROOT. Empty when missing.
vxString readRegistryValue(const vxString& keyPath, const vxString& valueName);

class AppEnvironment {
public:
    AppEnvironment();
    // Builds the environment from a given command line (the constructor uses the process's).
    explicit AppEnvironment(const vxString& commandLine);

    vxString firstArgument() const { return arguments.count ? *arguments[0] : vxString(); }

    RecursiveLock lock1;
    RecursiveLock lock2;
    vxString programFolder;
    vxStringVector arguments;
    vxString commandLine;

private:
    void build();
};

// Created on first use, never destroyed.
AppEnvironment& appEnvironment();
