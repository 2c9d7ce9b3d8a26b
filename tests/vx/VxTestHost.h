// A scripted host for archive tests: password or key file, overwrite answers, a progress
// reporter that can cancel, and the extraction log in memory.
#pragma once

#include <deque>
#include <functional>
#include <string>

#include "io/vxFile.h"
#include "vx/HostInterface.h"

class TestReporter : public ProgressReporter {
public:
    // The count goes up before the callback runs, so a callback that acts on the nth update sees n
    // in updates.
    void update(uint64_t) override {
        updates++;
        if (onUpdate) onUpdate(*this);
    }
    int updates = 0;
    std::function<void(TestReporter&)> onUpdate;
};

class TestHost : public vxArchiveSystemInterface {
public:
    TestHost() : log(newMemoryStream()) {}
    ~TestHost() override { RefCounted::release(log); }

    int askPassword(vxString& text, bool allowKeyFile) override {
        passwordQuestions++;
        text = answerText;
        return passwordAnswer;
    }
    // Records the question and declines, so a test can check which volume was asked for without
    // supplying one.
    bool askVolume(vxString& name) override {
        volumeQuestions.push_back(name.toUtf8());
        return false;
    }
    ProgressReporter* progress() override { return &reporter; }
    vxFile* logStream() override { return log; }
    // Answers are used up in order, one per question. Once the queue is empty the reply is kNo, so
    // a test that sets no answers overwrites nothing.
    int askOverwrite(const vxString& name) override {
        overwriteQuestions.push_back(name.toUtf8());
        if (overwriteAnswers.empty()) return kNo;
        const int a = overwriteAnswers.front();
        overwriteAnswers.pop_front();
        return a;
    }

    void setPassword(const std::u16string& password) {
        answerText = vxString(password);
        passwordAnswer = kPassword;
    }
    void setKeyText(const std::string& text) {
        answerText = vxString(text.c_str());
        passwordAnswer = kKeyFile;
    }

    // The log written so far, as UTF-8.
    std::string logText() {
        log->flush();
        const uint64_t size = log->size();
        std::string text(static_cast<size_t>(size), '\0');
        log->seek(0, 0);
        if (size) log->read(&text[0], static_cast<uint32_t>(size));
        // Reading moved the position, so it is put back at the end; otherwise later log output
        // would overwrite what is already there.
        log->seek(size, 0);
        return text;
    }

    vxString answerText;
    int passwordAnswer = kCancelled;
    int passwordQuestions = 0;
    std::deque<int> overwriteAnswers;
    std::vector<std::string> overwriteQuestions;
    std::vector<std::string> volumeQuestions;
    TestReporter reporter;
    // Owned by the host and released in its destructor. logStream() hands out this same pointer,
    // so it must not be used after the host is gone.
    vxFile* log;
};
