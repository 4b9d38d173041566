/*
 * Collects the monitoring data that units send: every message goes to the run's statistics and, if
 * a log was asked for, becomes one line of JSON. Messages arrive by way of a serial queue, which
 * is drained before the log is closed. commit has to be called for the log to be finished;
 * destruction closes the file without committing it.
 */
#include "Tools/tessel/Host/MonitorRecorder.h"

#include "Platform/Core/Array.h"
#include "Platform/Core/Number.h"
#include "Platform/Core/String.h"
#include "Tools/tessel/ToolError.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>

namespace Zelt::Tessel {

using namespace Zelt::Platform;

namespace {

nlohmann::json toJson(const Object* value) {
    if (const auto* number = cast<Number>(value)) {
        // Integers and floating-point numbers are kept apart, so a count of 3 is written as 3 and
        // not as 3.0.
        if (number->isFloatingPoint()) return number->doubleValue();
        return number->int64Value();
    }
    if (const auto* boolean = cast<Boolean>(value)) return boolean->value();
    if (const auto* text = cast<String>(value)) return text->str();
    if (const auto* dictionary = cast<Dictionary>(value)) {
        nlohmann::json object = nlohmann::json::object();
        for (const auto& entry : *dictionary) {
            const auto* key = cast<String>(entry.key.get());
            // JSON keys must be text, so a key of another kind is written as its own JSON: the
            // number 7 becomes "7".
            object[key ? key->str() : nlohmann::json(toJson(entry.key.get())).dump()] =
                toJson(entry.value.get());
        }
        return object;
    }
    if (const auto* array = cast<Array>(value)) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& element : *array)
            list.push_back(toJson(element.get()));
        return list;
    }
    // Null and objects of other kinds become a JSON null, so the rest of the message is still
    // logged.
    return nullptr;
}

} // namespace

std::string monitorDataAsJson(const Dictionary& data) {
    return toJson(&data).dump();
}

MonitorRecorder::MonitorRecorder(RunStatistics& statistics, const std::string& logPath)
    : mStatistics(statistics), mLogPath(logPath) {
    if (!logPath.empty()) {
        // The log is written under the name returned here, while error messages use the path that
        // was asked for.
        const std::string temporary = mFiles.add(logPath);
        mLog = std::fopen(temporary.c_str(), "w");
        if (!mLog) throw ToolError("cannot create " + logPath + ": " + std::strerror(errno));
    }
    mQueue = DispatchQueue::createSerial("tessel.monitor");
    // The callback holds a plain `this`, so the recorder has to outlive the delivery of messages.
    mClient = RemoteMonitorClient::create([this](const Dictionary& data) { record(data); });
}

MonitorRecorder::~MonitorRecorder() {
    // Lets queued messages finish before the file they write to is closed.
    flush();
    if (mLog) std::fclose(mLog);
}

Ref<Dictionary> MonitorRecorder::clientSettings(size_t unitIndex) const {
    auto settings = MutableDictionary::create();
    settings->set("level", Number::fromInt(1));
    settings->set("remoteclient", mClient.get());
    settings->set("queue", mQueue.get());
    // record looks for a number under this same key to tell which unit a message came from.
    settings->set("index", Number::fromInt(static_cast<int64_t>(unitIndex)));
    settings->set("designation", Number::fromInt(0));
    return settings;
}

void MonitorRecorder::record(const Dictionary& data) {
    // A message with a missing or negative index is counted for the first unit.
    size_t unit = 0;
    if (const auto* index = data.getAs<Number>("index"); index && index->int64Value() >= 0)
        unit = static_cast<size_t>(index->int64Value());
    mStatistics.recordMonitor(unit, data);
    std::lock_guard lock(mLogMutex);
    // The log is null when none was asked for and again after commit; the statistics have been
    // updated by then in either case.
    if (!mLog) return;
    nlohmann::json line = toJson(&data);
    // Units are counted from 1 in the log, so index 0 is written as unit 1.
    line["unit"] = unit + 1;
    const std::string text = line.dump() + "\n";
    std::fwrite(text.data(), 1, text.size(), mLog);
}

void MonitorRecorder::flush() {
    // On a serial queue an empty synchronous block returns once everything queued before it has
    // run. Calling this from the queue itself would wait forever.
    sync(mQueue.get(), [] {});
}

void MonitorRecorder::commit() {
    // Must come before the lock is taken: record needs the same lock on the queue, and the two
    // would wait for each other.
    flush();
    if (!mLog) return;
    std::lock_guard lock(mLogMutex);
    // Closing writes out what is still buffered, so a full disk may show up only here. The files
    // are committed after this has succeeded.
    const bool failed = std::fclose(mLog) != 0;
    // Cleared before the throw so that the destructor does not close the file a second time.
    mLog = nullptr;
    if (failed) throw ToolError("cannot write " + mLogPath + ": " + std::strerror(errno));
    mFiles.commit();
}

} // namespace Zelt::Tessel
