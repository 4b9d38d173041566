#pragma once
// The host's end of unit monitoring: one remote monitoring client for every unit of the run,
// delivering on a serial queue of its own. Each report goes into the run's statistics and, when a
// log file is given, as one JSON line (the report's entries plus "unit", counted from 1) into it.

#include "Platform/Core/Dictionary.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Host/RemoteMonitorClient.h"
#include "Tools/tessel/Media/OutputFiles.h"
#include "Tools/tessel/Run/RunStatistics.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace Zelt::Tessel {

// A dictionary's entries as a JSON object (values: numbers, booleans, texts, nested dictionaries
// and arrays; anything else as null).
std::string monitorDataAsJson(const Platform::Dictionary& data);

class MonitorRecorder {
public:
    // An empty `logPath` keeps no log. Throws ToolError when the log cannot be created.
    MonitorRecorder(RunStatistics& statistics, const std::string& logPath);
    // Waits for reports still on their way.
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    // The value of the monitoring-client property for unit `unitIndex` (counted from 0).
    Platform::Ref<Platform::Dictionary> clientSettings(size_t unitIndex) const;
    // Waits until every report sent so far has been recorded.
    void flush();
    // Closes the log and moves it into place. Throws ToolError.
    void commit();

private:
    void record(const Platform::Dictionary& data);

    RunStatistics& mStatistics;
    std::string mLogPath;
    OutputFiles mFiles;
    FILE* mLog = nullptr;
    std::mutex mLogMutex;
    Platform::Ref<Platform::DispatchQueue> mQueue;
    Platform::Ref<Platform::RemoteMonitorClient> mClient;
};

} // namespace Zelt::Tessel
