#pragma once

#include <cstddef>
#include <memory>
#include <thread>

#include "logging/logengine/log_record.h"
#include "logging/logengine/queue_settings.h"

namespace logengine {

// Prints short lines ("[mm/dd/yy hh:mm:ss] [LEVL] message") to a terminal from its own
// thread, so a log call never waits for the terminal.
class ConsoleLogWriter final : public LogWriter {
 public:
  ConsoleLogWriter(const QueueSettings& settings, std::size_t capacity, int fd);
  ~ConsoleLogWriter() override;

  void LogWrite(RecordRef record) override;
  // Ends the thread once it has printed what is queued.
  void Close() override;

 private:
  void run();

  const QueueSettings& settings_;
  const int fd_;
  std::shared_ptr<RecordQueue> queue_;
  std::thread thread_;
};

}  // namespace logengine
