/*
 * Prints records to a file descriptor from a dedicated thread. LogWrite only enqueues, following
 * the shared queue settings. run pops one record at a time, writes its line and marks it done,
 * which is what FlushAll waits for. Close closes the queue, and the thread exits once the backlog
 * is printed and is then joined.
 */
#include "logging/logengine/console_writer.h"

#include <string>

#include "logging/logengine/local_time.h"
#include "logging/logengine/one_line.h"
#include "logging/logengine/time_format.h"
#include "logging/logengine/write_all.h"

namespace logengine {
namespace {

std::string ConsoleTime(std::chrono::system_clock::time_point t) {
  return FormatTime("%m/%d/%y %H:%M:%S", ToLocal(t));
}

}  // namespace

ConsoleLogWriter::ConsoleLogWriter(const QueueSettings& settings, std::size_t capacity, int fd)
    : settings_(settings), fd_(fd), queue_(std::make_shared<RecordQueue>(capacity)) {
  // The registry holds a weak reference, so it never keeps this queue alive after the writer goes.
  RegisterForFlush(queue_);
  // Started last, once the descriptor and queue are ready for run to use.
  thread_ = std::thread([this] { run(); });
}

ConsoleLogWriter::~ConsoleLogWriter() { Close(); }

void ConsoleLogWriter::LogWrite(RecordRef record) { Enqueue(settings_, *queue_, std::move(record)); }

void ConsoleLogWriter::Close() {
  queue_->Close();
  if (thread_.joinable()) thread_.join();
}

void ConsoleLogWriter::run() {
  std::int64_t last_second = -1;
  std::string time_text;
  std::string line;
  while (auto record = queue_->Pop()) {
    const std::int64_t second = UnixSeconds((*record)->Created);
    // The time text is reformatted only when the Unix second changes; last_second starts at -1 to
    // force the first format.
    if (second != last_second) {
      time_text = ConsoleTime((*record)->Created);
      last_second = second;
    }
    line.clear();
    line.append("[").append(time_text).append("] [").append(String((*record)->Level));
    line.append("] ");
    AppendOneLine(line, (*record)->Message);
    line.push_back('\n');
    // A terminal that refuses a line has nowhere to report it.
    (void)WriteAll(fd_, line);
    // Marked done only after the write, so a flush returns only once the line has been handed to
    // the descriptor.
    queue_->MarkDone();
  }
}

}  // namespace logengine
