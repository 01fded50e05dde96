// The line database against a PostgreSQL server of the test's own: the schema's migration, the
// idempotent insertion, the queries across stations and the serial-number reservations.
#include "core/line/line_database.h"

#include <gtest/gtest.h>

#include <pqxx/pqxx>
#include <thread>

#include "support/postgres_server.h"

namespace korvan {
namespace {

using testing::PostgresServer;

class LineDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string problem;
    PostgresServer* server = PostgresServer::Shared(&problem);
    if (server == nullptr) GTEST_SKIP() << "no PostgreSQL server could be started: " << problem;
    url_ = server->CreateDatabase(&problem);
    ASSERT_FALSE(url_.empty()) << problem;
  }

  std::unique_ptr<LineDatabase> Connect() {
    std::string error;
    auto db = LineDatabase::Connect(url_, &error);
    EXPECT_TRUE(db) << error;
    return db;
  }

  int Count(const std::string& sql) {
    pqxx::connection connection(url_);
    pqxx::nontransaction work(connection);
    return work.exec(sql)[0][0].as<int>();
  }

  std::string url_;
};

StoredRecord Record(std::int64_t row, const std::string& id, std::optional<std::uint32_t> serial,
                    bool pass = true) {
  StoredRecord stored;
  stored.rowId = row;
  ProductionRecord& r = stored.record;
  r.recordId = id;
  r.time = "2026-12-10T14:03:22+08:00";
  r.host = "host-a";
  r.channel = static_cast<int>(row % 4) + 1;
  r.port = "/dev/ttyUSB0";
  r.programmer = "Korvan200NAT V2.9";
  r.chip = "N32G430C8L7";
  r.imageCrc = 0x1234;
  r.serialNumber = serial;
  if (serial) r.serialNumberAddress = 0xFFF0;
  r.chipUid = "00112233445566778899AA" + std::to_string(row % 10) + "B";
  r.pass = pass;
  r.resultText = pass ? "OK" : "NG";
  r.okCount = 1;
  return stored;
}

TEST_F(LineDatabaseTest, MigratesAnEmptyDatabaseOnceEvenWhenStationsConnectAtOnce) {
  // Four stations connect to the empty database at the same moment.
  std::vector<std::thread> stations;
  std::array<std::string, 4> errors;
  for (int i = 0; i < 4; ++i) {
    stations.emplace_back([this, i, &errors] {
      if (!LineDatabase::Connect(url_, &errors[i])) errors[i] += " (failed)";
    });
  }
  for (std::thread& t : stations) t.join();
  for (const std::string& e : errors) EXPECT_EQ(e, "");

  auto db = Connect();
  ASSERT_TRUE(db);
  std::string error;
  EXPECT_EQ(db->SchemaVersion(&error), LineDatabase::kSchemaVersion) << error;
  // Each migration ran once, in order.
  EXPECT_EQ(Count("SELECT count(*) FROM schema_version"), LineDatabase::kSchemaVersion);
  EXPECT_EQ(
      Count("SELECT count(*) FROM schema_version WHERE version <> "
            "(SELECT count(*) FROM schema_version s WHERE s.version <= schema_version.version)"),
      0);
}

TEST_F(LineDatabaseTest, RefusesASchemaNewerThanItKnows) {
  ASSERT_TRUE(Connect());
  {
    pqxx::connection connection(url_);
    pqxx::work work(connection);
    work.exec("INSERT INTO schema_version VALUES (" +
              std::to_string(LineDatabase::kSchemaVersion + 1) + ")");
    work.commit();
  }
  std::string error;
  EXPECT_FALSE(LineDatabase::Connect(url_, &error));
  EXPECT_NE(error.find("newer than this station knows"), std::string::npos) << error;
}

TEST_F(LineDatabaseTest, ARetriedInsertAddsOnlyTheRecordsNotThereYet) {
  auto db = Connect();
  ASSERT_TRUE(db);
  std::string error;
  std::vector<StoredRecord> batch = {Record(1, "a1", 10), Record(2, "a2", std::nullopt, false),
                                     Record(3, "a3", 11)};
  EXPECT_EQ(db->Insert("station-a", batch, &error), std::optional<std::size_t>(3)) << error;
  // The same batch again (a retry after a lost answer), with one more record.
  batch.push_back(Record(4, "a4", 12));
  EXPECT_EQ(db->Insert("station-a", batch, &error), std::optional<std::size_t>(1)) << error;
  // Another station may use the same record id.
  EXPECT_EQ(db->Insert("station-b", {Record(1, "a1", 99)}, &error), std::optional<std::size_t>(1));

  const auto all = db->Find({}, &error);
  ASSERT_TRUE(all) << error;
  ASSERT_EQ(all->size(), 5u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ((*all)[i].stationId, "station-a");
    EXPECT_EQ((*all)[i].stationRow, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ((*all)[i].record, batch[i].record);  // every field back as it went in
  }
  EXPECT_EQ((*all)[4].stationId, "station-b");
}

TEST_F(LineDatabaseTest, FindsByUidSerialDayAndVerdict) {
  auto db = Connect();
  ASSERT_TRUE(db);
  std::string error;
  StoredRecord later = Record(3, "c", 30);
  later.record.time = "2026-12-12T08:00:00+08:00";
  ASSERT_TRUE(db->Insert("s", {Record(1, "a", 10), Record(2, "b", 20, false), later}, &error));

  struct Case {
    const char* what;
    RecordQuery query;
    std::vector<std::string> ids;
  };
  RecordQuery byUid, bySerial, since, until, failed;
  byUid.chipUid = Record(2, "", 0).record.chipUid;
  bySerial.serialNumber = 30;
  since.since = "2026-12-11";
  until.until = "2026-12-10";
  failed.pass = false;
  const Case cases[] = {{"uid", byUid, {"b"}},
                        {"serial", bySerial, {"c"}},
                        {"since", since, {"c"}},
                        {"until", until, {"a", "b"}},
                        {"failed", failed, {"b"}}};
  for (const Case& c : cases) {
    const auto found = db->Find(c.query, &error);
    ASSERT_TRUE(found) << c.what << ": " << error;
    std::vector<std::string> ids;
    for (const LineRecord& r : *found) ids.push_back(r.record.recordId);
    EXPECT_EQ(ids, c.ids) << c.what;
  }
}

TEST_F(LineDatabaseTest, ReservationsRefuseWhatAnotherStationHolds) {
  auto a = Connect();
  auto b = Connect();
  ASSERT_TRUE(a && b);
  std::string error;
  const SerialRange aRange{1, "N32G430C8L7", 0xFFF0, 0, 99};
  auto held = a->Reserve("station-a", "host-a", {aRange}, false, &error);
  ASSERT_TRUE(held) << error;
  EXPECT_TRUE(held->empty());
  // A's OK part with serial number 500 reached the line.
  ASSERT_TRUE(a->Insert("station-a", {Record(1, "r1", 500)}, &error)) << error;

  struct Case {
    const char* what;
    SerialRange range;
    bool refused;
    bool recorded;
  };
  const Case cases[] = {
      {"overlaps A's reservation", {2, "N32G430C8L7", 0xFFF0, 50, 60}, true, false},
      {"after it", {2, "N32G430C8L7", 0xFFF0, 100, 199}, false, false},
      {"another address", {2, "N32G430C8L7", 0x1000, 0, 99}, false, false},
      {"another chip", {2, "N32G435", 0xFFF0, 0, 99}, false, false},
      {"a recorded part's serial", {3, "N32G430C8L7", 0xFFF0, 450, 550}, true, true},
  };
  for (const Case& c : cases) {
    held = b->Reserve("station-b", "host-b", {c.range}, false, &error);
    ASSERT_TRUE(held) << c.what << ": " << error;
    ASSERT_EQ(held->size(), c.refused ? 1u : 0u) << c.what;
    if (!c.refused) continue;
    const SerialHolder& h = held->front();
    EXPECT_EQ(h.stationId, "station-a") << c.what;
    EXPECT_EQ(h.host, "host-a") << c.what;
    EXPECT_EQ(h.recorded, c.recorded) << c.what;
    EXPECT_NE(h.Text().find("station host-a (id station-a) channel"), std::string::npos)
        << h.Text();
  }
  // A refused request reserves none of its ranges.
  held = b->Reserve("station-b", "host-b",
                    {{4, "N32G430C8L7", 0xFFF0, 1000, 1099}, {1, "N32G430C8L7", 0xFFF0, 0, 0}},
                    false, &error);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->size(), 1u);
  EXPECT_EQ(Count("SELECT count(*) FROM serial_reservations WHERE first_serial = 1000"), 0);
  // Overridden: reserved, and the holder is still named.
  held = b->Reserve("station-b", "host-b", {{1, "N32G430C8L7", 0xFFF0, 0, 0}}, true, &error);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->size(), 1u);
  EXPECT_EQ(Count("SELECT count(*) FROM serial_reservations WHERE station_id = 'station-b' AND "
                  "channel = 1"),
            1);
  // A station's own reservation never stands in its way, and a new one replaces it.
  held = a->Reserve("station-a", "host-a", {{1, "N32G430C8L7", 0xFFF0, 10, 49}}, false, &error);
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->empty());
  EXPECT_EQ(Count("SELECT count(*) FROM serial_reservations WHERE station_id = 'station-a'"), 1);
}

TEST(LineDatabaseName, LeavesThePasswordOut) {
  EXPECT_EQ(LineDatabaseName("postgresql://line:secret@db.local:5432/records"),
            "postgresql://line:***@db.local:5432/records");
  EXPECT_EQ(LineDatabaseName("postgresql://line@db.local/records"),
            "postgresql://line@db.local/records");
}

TEST(LineDatabaseConnect, NamesTheDatabaseItCannotReach) {
  std::string error;
  // Port 1 on the loopback: nothing listens there.
  EXPECT_FALSE(LineDatabase::Connect("postgresql://korvan:pw@127.0.0.1:1/none", &error));
  EXPECT_NE(error.find("postgresql://korvan:***@127.0.0.1:1/none"), std::string::npos) << error;
}

}  // namespace
}  // namespace korvan
