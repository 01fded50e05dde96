#include "core/line/line_database.h"

#include <cstdio>

#include "core/line/line_module.h"

namespace korvan {
namespace {

std::string Hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

}  // namespace

std::string SerialHolder::Text() const {
  std::string text = "channel " + std::to_string(asked.channel) + ": serial numbers " +
                     Hex32(asked.first) + ".." + Hex32(asked.last) + " of " + asked.chip + " at " +
                     Hex32(asked.address);
  const std::string station =
      "station " + host + " (id " + stationId + ") channel " + std::to_string(channel);
  if (recorded)
    return text + " include " + Hex32(first) + ", already given to a part by " + station;
  return text + " overlap the reservation " + Hex32(first) + ".." + Hex32(last) + " of " + station;
}

std::string LineDatabaseName(const std::string& url) {
  // scheme://user:password@host... -> scheme://user:***@host...
  const std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const std::size_t at = url.find('@', scheme + 3);
  if (at == std::string::npos) return url;
  const std::size_t colon = url.find(':', scheme + 3);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "***" + url.substr(at);
}

std::string LineDatabaseUrlProblem(const std::string& url) {
  const bool isUrl = url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0;
  const bool isKeywords =
      url.find("://") == std::string::npos && url.find('=') != std::string::npos;
  if (!isUrl && !isKeywords) {
    return "not a PostgreSQL connection (postgresql://USER@HOST/DB or key=value pairs)";
  }
  // What libpq would make of it only libpq can say: the client module is loaded for it.
  std::string error;
  const LineModule* module = LoadLineModule(&error);
  if (module == nullptr) return error;
  return module->connectionStringProblem(url);
}

LineDatabase::LineDatabase(const LineModule& module, LineSession* session)
    : module_(module), session_(session) {}

LineDatabase::~LineDatabase() {
  module_.close(session_);
}

std::unique_ptr<LineDatabase> LineDatabase::Connect(const std::string& url, std::string* error) {
  const LineModule* module = LoadLineModule(error);
  if (module == nullptr) return nullptr;
  LineSession* session = module->connect(url, LineDatabaseName(url), error);
  if (session == nullptr) return nullptr;
  return std::unique_ptr<LineDatabase>(new LineDatabase(*module, session));
}

int LineDatabase::SchemaVersion(std::string* error) {
  return module_.schemaVersion(session_, error);
}

std::optional<std::size_t> LineDatabase::Insert(const std::string& stationId,
                                                const std::vector<StoredRecord>& records,
                                                std::string* error) {
  return module_.insert(session_, stationId, records, error);
}

std::optional<std::vector<LineRecord>> LineDatabase::Find(const RecordQuery& query,
                                                          std::string* error) {
  return module_.find(session_, query, error);
}

std::optional<std::vector<SerialHolder>> LineDatabase::Reserve(
    const std::string& stationId, const std::string& host, const std::vector<SerialRange>& ranges,
    bool allowReused, std::string* error) {
  return module_.reserve(session_, stationId, host, ranges, allowReused, error);
}

std::optional<ApprovedJob> LineDatabase::Approve(const ApprovedJob& job, std::string* error) {
  return module_.approve(session_, job, error);
}

std::optional<ApprovedJob> LineDatabase::Revoke(const std::string& fingerprint,
                                                std::string* error) {
  return module_.revoke(session_, fingerprint, error);
}

std::optional<std::vector<ApprovedJob>> LineDatabase::ApprovedJobs(std::string* error) {
  return module_.approvedJobs(session_, error);
}

std::optional<bool> LineDatabase::RequiresApprovedJobs(std::string* error) {
  return module_.requiresApprovedJobs(session_, error);
}

bool LineDatabase::SetRequireApprovedJobs(bool required, std::string* error) {
  return module_.setRequireApprovedJobs(session_, required, error);
}

}  // namespace korvan
