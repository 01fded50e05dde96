// The line database: when a line outgrows one station, the production records of every station
// and the serial numbers they hand out meet in one PostgreSQL database. Each station keeps its
// own record store as the outbox and forwards from it (LineForwarder); this is the database's
// side: its schema, the records' insertion, the queries across the line and the line-wide
// serial-number reservations.
//
// The schema is versioned (table schema_version) and brought up to date on connecting: the
// missing migrations run in order in one transaction under an advisory lock, so two stations
// connecting at once migrate it once.
//
// The PostgreSQL client is a module loaded the first time a database is connected to or a
// connection string is checked (line_module.h); when it cannot be loaded, Connect fails and
// LineDatabaseUrlProblem answers with the reason ("the PostgreSQL client module could not be
// loaded: ...").
//
// Threading: one object per thread. Every call reports a lost connection as an error; the
// next call connects again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/line/approved_jobs.h"
#include "core/records/production_record.h"
#include "core/records/record_store.h"

namespace korvan {

// The PostgreSQL client module and an open database in it (line_module.h).
struct LineModule;
struct LineSession;

// A record as the line holds it: the station's record and the station it came from (its id;
// the host is the record's own).
struct LineRecord {
  std::int64_t lineId = 0;  // the database's row, in the order records arrived
  std::string stationId;
  std::int64_t stationRow = 0;  // the row in the station's own store
  ProductionRecord record;
};

// Serial numbers a run is about to write on one channel: chip, flash address, range.
struct SerialRange {
  int channel = 0;
  std::string chip;
  std::uint32_t address = 0;
  std::uint32_t first = 0;
  std::uint32_t last = 0;  // inclusive, >= first
};

// Who already holds serial numbers a station asked for: another station's reservation, or an
// OK part already recorded on the line.
struct SerialHolder {
  SerialRange asked;  // the range that was refused
  std::string stationId;
  std::string host;
  int channel = 0;
  std::uint32_t first = 0;  // the holder's range (a recorded part: first == last)
  std::uint32_t last = 0;
  bool recorded = false;  // an OK part on the line, not a reservation
  // "channel 2: serial numbers 0x00000010..0x0000001F of N32G430C8L7 at 0x0000FFF0 overlap
  // the reservation 0x00000000..0x000000FF of station host-b (id 3f2a...) channel 1".
  std::string Text() const;
};

class LineDatabase {
 public:
  // The schema this station knows; a database of a newer version is refused.
  static constexpr int kSchemaVersion = 4;

  // Connects to `url` ("postgresql://user@host:port/database", or any libpq connection text)
  // and brings the schema up to date. nullptr and *error when it cannot.
  static std::unique_ptr<LineDatabase> Connect(const std::string& url, std::string* error);
  ~LineDatabase();
  LineDatabase(const LineDatabase&) = delete;
  LineDatabase& operator=(const LineDatabase&) = delete;

  // The version the database's schema has now.
  int SchemaVersion(std::string* error);

  // Inserts the records of station `stationId` in their order, in one transaction. A record
  // already there (same station id and record id) is left alone, so a retry never
  // duplicates. Returns how many were new; nullopt and *error when nothing was inserted.
  std::optional<std::size_t> Insert(const std::string& stationId,
                                    const std::vector<StoredRecord>& records, std::string* error);

  // Records of every station matching `query` (its date bounds on the record's local date), in
  // the order they arrived; nullopt and *error when the query failed.
  std::optional<std::vector<LineRecord>> Find(const RecordQuery& query, std::string* error);

  // Reserves `ranges` for station `stationId` on `host`, all or none, in one transaction that
  // holds the reservations' lock: a range overlapping another station's reservation, or an OK
  // part recorded on the line with a serial number in it (same chip and address), is refused
  // and its holders are returned (the first per range). `allowReused` reserves anyway (the
  // holders are still returned). The station's earlier reservations of the same chip,
  // address and channel are replaced. nullopt and *error when the database failed.
  std::optional<std::vector<SerialHolder>> Reserve(const std::string& stationId,
                                                   const std::string& host,
                                                   const std::vector<SerialRange>& ranges,
                                                   bool allowReused, std::string* error);

  // Releases a job for the line: `job`'s fingerprint, part, label and who released it, at the
  // database's time now; a fingerprint approved before (revoked or not) is approved afresh.
  // Returns the entry as the database holds it; nullopt and *error when it failed.
  std::optional<ApprovedJob> Approve(const ApprovedJob& job, std::string* error);
  // Revokes the approval of `fingerprint` at the database's time now. The entry as revoked;
  // nullopt with *error empty when no approval of it stands, nullopt and *error when it failed.
  std::optional<ApprovedJob> Revoke(const std::string& fingerprint, std::string* error);
  // Every approval the line has, revoked ones included, oldest first.
  std::optional<std::vector<ApprovedJob>> ApprovedJobs(std::string* error);
  // Whether every station of the line runs approved jobs only (off until set).
  std::optional<bool> RequiresApprovedJobs(std::string* error);
  bool SetRequireApprovedJobs(bool required, std::string* error);

 private:
  LineDatabase(const LineModule& module, LineSession* session);

  const LineModule& module_;
  LineSession* const session_;  // owned; closed through the module
};

// The URL with its password left out, for messages ("postgresql://korvan:***@host/db").
std::string LineDatabaseName(const std::string& url);

// Why `url` names no PostgreSQL database, "" when it does: it must be a postgresql:// or
// postgres:// URL or a key=value connection string that libpq takes, with ports 1..65535.
// Nothing is connected to; a client module that cannot be loaded is a reason too.
std::string LineDatabaseUrlProblem(const std::string& url);

}  // namespace korvan
