/*
 * Serves file operations on one folder by keeping two tables of open transfers, keyed by transfer
 * id. handle takes one message at a time: requests go through run, which adds or removes table
 * entries, upload chunks go to the open file, and credit is only added up. send_ready later turns
 * that credit into chunks and drops a download once its end is sent. Both pressure modes share the
 * last reported level, so a report is made only when the level changes.
 */
#include "kestrova/test_host/demo_files.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

namespace kestrova::test_host {

namespace fs = std::filesystem;
namespace result = proto::file_op_result;

namespace {

constexpr std::size_t kChunk = 64 * 1024;

proto::FileOpResult failure(proto::FileOpErrorCode code, std::string message) {
  return result::Error{code, std::move(message)};
}

// Seconds since the Unix epoch, converted because the file clock may count from another one; 0
// when the time cannot be read.
std::int64_t mtime_of(const fs::path& p) {
  std::error_code ec;
  const auto t = fs::last_write_time(p, ec);
  if (ec) return 0;
  const auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

}  // namespace

// The root is resolved once, links included, since inside compares paths with it element by
// element. A viewer's path has to use this resolved spelling, which GetHomeDir hands out.
DemoFiles::DemoFiles(fs::path root, std::uint64_t opening_window, FilePressure pressure)
    : root_(fs::weakly_canonical(root)), opening_window_(opening_window), pressure_(pressure) {}

std::uint8_t DemoFiles::pressure_for_queue(std::uint64_t queued) {
  if (queued <= kQuietQueue) return 0;
  if (queued >= kFullQueue) return 255;
  // Eight steps, so that a queue moving by a chunk does not send a report each time.
  const auto step = (queued - kQuietQueue) * 8 / (kFullQueue - kQuietQueue) + 1;
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(255, step * 32));
}

std::optional<proto::FileStreamServer> DemoFiles::write_queue_changed(std::uint64_t queued) {
  if (pressure_ != FilePressure::FromWriteQueue) return std::nullopt;
  const auto level = pressure_for_queue(queued);
  if (level == reported_level_) return std::nullopt;
  // Noted as reported before it is sent, so the caller has to send what it gets: the same level is
  // not returned twice running.
  reported_level_ = level;
  return proto::FileStreamServer::Pressure{level};
}

void DemoFiles::hold_pressure(std::vector<proto::FileStreamServer>& out) {
  if (pressure_ != FilePressure::HeldDuringDownloads) return;
  const std::uint8_t level = downloads_.empty() ? 0 : 255;
  if (level == reported_level_) return;
  reported_level_ = level;
  out.emplace_back(std::in_place_type<proto::FileStreamServer::Pressure>, proto::FileStreamServer::Pressure{level});
}

// Decides on the normalised text alone, so the path need not exist yet. With the root /srv/demo,
// /srv/demo/a/../b becomes b and passes, while /srv/demo-old becomes ../demo-old and is refused,
// which a plain prefix check would let through. The root itself gives "." and passes.
std::optional<fs::path> DemoFiles::inside(const std::string& path) const {
  const fs::path p = fs::path(path).lexically_normal();
  if (!p.is_absolute()) return std::nullopt;
  const auto rel = p.lexically_relative(root_);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  return p;
}

std::vector<proto::FileStreamServer> DemoFiles::handle(const proto::FileStreamClient& message) {
  const auto& m = static_cast<const proto::FileStreamClient::variant&>(message);
  std::vector<proto::FileStreamServer> out;
  if (const auto* r = std::get_if<proto::FileStreamClient::Request>(&m)) {
    out.emplace_back(std::in_place_type<proto::FileStreamServer::Response>,
                     proto::FileStreamServer::Response{{r->req.request_id, run(r->req.op)}});
    // The opening window's chunks follow from send_ready; a cancel may end the last download.
    hold_pressure(out);
  } else if (const auto* c = std::get_if<proto::FileStreamClient::UploadChunk>(&m)) {
    auto it = uploads_.find(c->transfer_id);
    if (it == uploads_.end()) return out;
    it->second->seekp(static_cast<std::streamoff>(c->offset));
    it->second->write(reinterpret_cast<const char*>(c->bytes.data()), static_cast<std::streamsize>(c->bytes.size()));
    // A failed stream stays failed, so later chunks of this upload get no acknowledgement either
    // and finalizing it reports the error.
    if (!*it->second) return out;
    // The acknowledged offset is the end of this chunk: 65536 bytes at offset 65536 acknowledge
    // 131072.
    const proto::FileStreamServer::UploadAck ack{c->transfer_id, c->offset + c->bytes.size()};
    out.emplace_back(std::in_place_type<proto::FileStreamServer::UploadAck>, ack);
  } else if (const auto* g = std::get_if<proto::FileStreamClient::DownloadCredit>(&m)) {
    auto it = downloads_.find(g->transfer_id);
    // Credit may still arrive for a download that has already sent its end and left the table; it
    // is ignored.
    if (it == downloads_.end()) return out;
    it->second.credit += g->bytes;
  }
  return out;
}

std::vector<proto::FileStreamServer> DemoFiles::send_ready(std::uint64_t budget) {
  std::vector<proto::FileStreamServer> out;
  // One chunk from each download in turn, so that one large file does not hold up another.
  bool any = true;
  while (any && budget > 0) {
    any = false;
    for (auto it = downloads_.begin(); it != downloads_.end() && budget > 0;) {
      auto& d = it->second;
      if (d.credit == 0) {
        ++it;
        continue;
      }
      // With enough credit, a file of 150000 bytes goes out as 65536, 65536 and 18928 bytes, the
      // last with eof.
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>({d.credit, kChunk, d.size - d.offset}));
      proto::Bytes bytes(n);
      d.file->read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(n));
      proto::FileStreamServer::DownloadChunk chunk;
      chunk.transfer_id = it->first;
      chunk.offset = d.offset;
      chunk.bytes = std::move(bytes);
      // An empty file (or the end of one) still gets its end, so the viewer is not left waiting.
      chunk.eof = d.offset + n == d.size;
      out.emplace_back(std::in_place_type<proto::FileStreamServer::DownloadChunk>, std::move(chunk));
      d.offset += n;
      d.credit -= n;
      // An empty chunk still costs 1, and the inner limit keeps the unsigned budget from wrapping
      // below 0 when the chunk is larger than what is left.
      budget -= std::min<std::uint64_t>(budget, std::max<std::uint64_t>(n, 1));
      any = true;
      if (d.offset == d.size) {
        it = downloads_.erase(it);
        // Comes after the erase, so that the last download leaves the table empty and level 0
        // follows its final chunk.
        hold_pressure(out);
      } else {
        ++it;
      }
    }
  }
  return out;
}

proto::FileOpResult DemoFiles::run(const proto::FileOp& op) {
  const auto& v = static_cast<const proto::FileOp::variant&>(op);
  std::error_code ec;
  if (std::holds_alternative<proto::FileOp::GetHomeDir>(v)) return result::GetHomeDir{root_.string()};
  if (const auto* l = std::get_if<proto::FileOp::ListDir>(&v)) {
    auto dir = inside(l->path);
    if (!dir) return failure(proto::FileOpErrorCode::PermissionDenied, "outside the demo folder");
    result::ListDir listed{dir->string(), {}};
    for (const auto& e : fs::directory_iterator(*dir, ec)) {
      const auto name = e.path().filename().string();
      const bool hidden = name.starts_with(".");
      if (hidden && !l->show_hidden) continue;
      const bool is_dir = e.is_directory();
      listed.entries.push_back({name, is_dir ? proto::DirEntryKind::Directory : proto::DirEntryKind::File,
                                is_dir ? 0 : e.file_size(), mtime_of(e.path()), hidden, false});
    }
    // A folder that cannot be opened gives an empty loop and sets ec, so the error is only looked
    // at here.
    if (ec) return failure(proto::FileOpErrorCode::NotFound, ec.message());
    return listed;
  }
  if (const auto* mk = std::get_if<proto::FileOp::MakeDir>(&v)) {
    auto dir = inside(mk->path);
    if (!dir) return failure(proto::FileOpErrorCode::PermissionDenied, "outside the demo folder");
    if (fs::exists(*dir)) return failure(proto::FileOpErrorCode::AlreadyExists, "already exists");
    fs::create_directories(*dir, ec);
    if (ec) return failure(proto::FileOpErrorCode::Other, ec.message());
    return result::MakeDir{dir->string()};
  }
  if (const auto* up = std::get_if<proto::FileOp::StartUpload>(&v)) {
    auto dest = inside(up->dest_path);
    if (!dest) return failure(proto::FileOpErrorCode::PermissionDenied, "outside the demo folder");
    const auto resume = up->resume_from_offset.value_or(0);
    // Opening for output alone would empty the file, so in is added to keep the bytes of an upload
    // being resumed. Without trunc the file must already exist; with it, a missing file is created
    // and an old one emptied.
    auto mode = std::ios::binary | std::ios::in | std::ios::out | (resume == 0 ? std::ios::trunc : std::ios::openmode{});
    if (resume > 0 && !fs::exists(*dest)) return failure(proto::FileOpErrorCode::NotFound, "nothing to resume");
    auto file = std::make_unique<std::fstream>(*dest, mode);
    if (!*file) return failure(proto::FileOpErrorCode::Other, "cannot open " + dest->string());
    uploads_[up->transfer_id] = std::move(file);
    return result::UploadStarted{up->transfer_id, resume};
  }
  if (const auto* fin = std::get_if<proto::FileOp::FinalizeUpload>(&v)) {
    auto it = uploads_.find(fin->transfer_id);
    if (it == uploads_.end()) return failure(proto::FileOpErrorCode::NotFound, "no such upload");
    it->second->flush();
    // Read before the erase destroys the stream. The flush brings out write errors that buffering
    // had hidden, and the id is gone afterwards even on failure.
    const bool ok = static_cast<bool>(*it->second);
    uploads_.erase(it);
    if (!ok) return failure(proto::FileOpErrorCode::Other, "write failed");
    return result::UploadFinalized{fin->transfer_id};
  }
  if (const auto* down = std::get_if<proto::FileOp::StartDownload>(&v)) {
    auto src = inside(down->src_path);
    if (!src) return failure(proto::FileOpErrorCode::PermissionDenied, "outside the demo folder");
    if (!fs::is_regular_file(*src)) return failure(proto::FileOpErrorCode::NotFound, "no such file");
    // Any resume offset, even 0, starts without credit; only a request with none gets the opening
    // window.
    Download d{std::make_unique<std::ifstream>(*src, std::ios::binary), down->resume_from_offset.value_or(0),
               fs::file_size(*src), down->resume_from_offset ? 0 : opening_window_};
    // An offset equal to the size is accepted and leads to one empty chunk with eof once credit
    // arrives.
    if (d.offset > d.size) return failure(proto::FileOpErrorCode::Other, "resume past the end");
    d.file->seekg(static_cast<std::streamoff>(d.offset));
    const auto size = d.size;
    downloads_[down->transfer_id] = std::move(d);
    return result::DownloadStarted{down->transfer_id, size, mtime_of(*src)};
  }
  if (const auto* cancel = std::get_if<proto::FileOp::CancelTransfer>(&v)) {
    // Closes the files without deleting what an upload has written, and answers the same for an
    // unknown id.
    uploads_.erase(cancel->transfer_id);
    downloads_.erase(cancel->transfer_id);
    return result::Cancelled{cancel->transfer_id};
  }
  return failure(proto::FileOpErrorCode::Other, "not offered by the demo host");
}

}  // namespace kestrova::test_host
