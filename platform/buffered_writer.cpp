/*
 * Buffered file output: write gathers bytes, flush empties them to the descriptor, and finish
 * (after a disk sync, closing) or release (unsynced, returning the descriptor) ends use.
 */
#include "platform/buffered_writer.hpp"

#include "platform/files.hpp"

namespace platform {

BufferedWriter::BufferedWriter(Fd fd, size_t capacity) : fd_{std::move(fd)}, capacity_{capacity} {
  buffer_.reserve(capacity);
}

Status BufferedWriter::write(std::string_view bytes) {
  // With capacity 8 and 5 bytes held, a 4-byte write flushes the 5 and then buffers the 4, while
  // an 8-byte write flushes and goes straight to the file.
  if (buffer_.size() + bytes.size() > capacity_ || bytes.size() >= capacity_) {
    TRY(flush());
    if (bytes.size() >= capacity_) return write_all(fd_.get(), bytes);
  }
  buffer_.append(bytes);
  return {};
}

Status BufferedWriter::write(std::span<const std::byte> bytes) {
  return write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Status BufferedWriter::flush() {
  auto written = write_all(fd_.get(), buffer_);
  // The buffer is emptied whether or not the write succeeded, and the returned status is the only
  // sign of a failure.
  buffer_.clear();
  return written;
}

Status BufferedWriter::finish() {
  TRY(flush());
  TRY(sync(fd_.get()));
  fd_.reset();
  return {};
}

Result<Fd> BufferedWriter::release() {
  TRY(flush());
  return std::move(fd_);
}

}  // namespace platform
