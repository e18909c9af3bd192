// The controller's file requests: compare a file with the client's, take an announcement and store
// the chunks that follow it in the sandbox, with the byte sum the client checks.
#include "sim/controller.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace sim {

int Controller::OnCompare(Connection& c, const Frame& request) {
  WireReader reader(request.payload);
  std::string remote;
  if (!reader.String(&remote)) return Refuse(c, request, "no file name");
  std::string path = sandbox.RemoteFilePath(remote);
  if (path.empty()) return Refuse(c, request, "[" + remote + "] outside the sandbox");
  int64_t size = -1;
  uint32_t sum = 0;
  if (!FileSizeAndSum(path, &size, &sum)) {
    size = -1;
    sum = 0;
  }
  WireWriter answer(request.id, int16_t(request.code + 1));
  answer.Int(int32_t(size));
  answer.Int(int32_t(sum));
  return Answer(c, request, answer,
                "[" + remote + "] size " + std::to_string(size) + " checksum " + std::to_string(sum));
}

// Announcement payload: string name, int size, the same int again.
int Controller::OnAnnounce(Connection& c, const Frame& request) {
  WireReader reader(request.payload);
  std::string remote;
  int32_t size = 0, again = 0;
  if (!reader.String(&remote) || !reader.Int(&size) || !reader.Int(&again)) {
    return Refuse(c, request, "malformed announcement");
  }
  std::string what = "[" + remote + "] size " + std::to_string(size);
  if (size < 0 || size != again) return Refuse(c, request, what + " sizes " + std::to_string(again) + " disagree");
  if (config.faults.refusedFiles.count(remote)) return Refuse(c, request, what + " (fault)");
  std::string path = sandbox.RemoteFilePath(remote);
  if (path.empty()) return Refuse(c, request, what + " outside the sandbox");
  if (c.upload) {
    Log(c.label + " upload of " + c.upload->remote + " abandoned at " + std::to_string(c.upload->received) + " of " +
        std::to_string(c.upload->size) + " bytes");
    c.upload.reset();
  }
  auto upload = std::make_unique<Upload>();
  upload->file.open(path, std::ios::binary | std::ios::trunc);
  if (!upload->file) return Refuse(c, request, what + " cannot be written");
  upload->remote = remote;
  upload->path = path;
  upload->size = size;
  c.upload = std::move(upload);
  if (!Answer(c, request, WireWriter(request.id, int16_t(request.code + 1)), what)) return 0;
  if (size == 0) FinishUpload(c);
  return 1;
}

// Chunk payload: int n, then n bytes. Chunks are never answered, whatever becomes of them.
int Controller::OnChunk(Connection& c, const Frame& request) {
  WireReader reader(request.payload);
  int32_t size = 0;
  std::vector<uint8_t> bytes;
  if (!reader.Int(&size) || size < 0 || !reader.Raw(size_t(size), &bytes)) {
    Log(c.label + " chunk malformed, dropped");
    return 1;
  }
  const int64_t dropAfter = config.faults.dropAfterChunkBytes;
  size_t keep = bytes.size();
  if (dropAfter >= 0) keep = size_t(std::min<int64_t>(int64_t(keep), std::max<int64_t>(dropAfter - c.chunkBytes, 0)));
  c.chunkBytes += int64_t(keep);
  if (!c.upload) {
    Log(c.label + " chunk of " + std::to_string(size) + " bytes without an announced file, dropped");
  } else {
    Upload& upload = *c.upload;
    size_t fits = size_t(std::min<int64_t>(int64_t(keep), upload.size - upload.received));
    upload.file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(fits));
    for (size_t i = 0; i < fits; ++i) upload.sum += bytes[i];
    upload.received += int64_t(fits);
    Log(c.label + " chunk of " + std::to_string(size) + " bytes, " + std::to_string(upload.received) + " of " +
        std::to_string(upload.size) + (fits < keep ? ", the rest is past the announced size and dropped" : ""));
    if (upload.received == upload.size) FinishUpload(c);
  }
  if (dropAfter >= 0 && c.chunkBytes >= dropAfter) {
    Close(c.number, "dropped after " + std::to_string(c.chunkBytes) + " chunk bytes (fault)");
    return 0;
  }
  return 1;
}

void Controller::FinishUpload(Connection& c) {
  Upload& upload = *c.upload;
  upload.file.close();
  const bool stored = bool(upload.file);
  Log(c.label + " file " + upload.remote + (stored ? " stored: " : " failed to store: ") +
      std::to_string(upload.received) + " bytes, checksum " + std::to_string(upload.sum));
  if (stored && config.faults.changedFiles.count(upload.remote)) ChangeStoredFile(c, upload);
  c.upload.reset();
}

void Controller::ChangeStoredFile(const Connection& c, const Upload& upload) {
  std::fstream file(upload.path, std::ios::binary | std::ios::in | std::ios::out);
  std::string what;
  if (upload.size == 0) {
    // An empty file has no byte to flip: a zero byte keeps its sum and changes its size.
    file.put('\0');
    what = "a zero byte added";
  } else {
    // The lowest bit moves the byte sum by exactly one, so the change can never cancel out.
    char first = 0;
    file.get(first);
    file.seekp(0);
    file.put(char(first ^ 0x01));
    what = "the lowest bit of its first byte flipped";
  }
  file.close();
  Log(c.label + " file " + upload.remote + (file ? " changed after storing: " + what : " could not be changed") +
      " (fault)");
}

}  // namespace sim
