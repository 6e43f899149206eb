// station_state_schema.h - the line database's table of station health: one
// row per station, kept by the station itself (station_health.h), read by
// the line's page. A step of the line's schema (line_db.cpp applies it in
// `drovik-cli line init`); shipped steps are never edited.
//
// Who may write which row: a row belongs to the role that first wrote it
// (writer, set by the server from current_user). Row-level security lets a
// role insert only rows of its own and update only those; every role that
// may SELECT sees every row. Stations sharing one role can therefore
// overwrite each other's rows; a role per station keeps them apart. The
// table owner (line init) is not bound by the policies.
//
// Rights: the roles that may INSERT into drovik_records are the stations;
// they get UPDATE on this table here (the administrator's default
// privileges give them SELECT and INSERT already, as for every table).
//
// Each insert or change other than the row's time alone is announced with
// NOTIFY drovik_station_state, the station's name as its payload.
//
// No failures: plain text.
#pragma once

namespace drovik::station {

inline constexpr const char* kStationStateSchema =
    "CREATE TABLE drovik_station_state ("
    "  station text PRIMARY KEY,"
    "  host text NOT NULL,"
    "  version text NOT NULL,"
    "  image text NOT NULL,"
    "  positions jsonb NOT NULL,"  // [{label, phase, unit_id, percent, since, lock, last_result, last_code}]
    "  records_waiting integer NOT NULL,"
    "  last_sent text NOT NULL,"     // the end time of the last record sent, "" before any
    "  forwarder text NOT NULL,"     // connecting, connected, unreachable, refused, off
    "  last_error text NOT NULL,"
    "  conflict_host text NOT NULL DEFAULT '',"  // another host that wrote this row lately
    "  conflict_seen timestamptz,"               // ... when it last did
    "  writer name NOT NULL DEFAULT current_user,"
    "  updated timestamptz NOT NULL DEFAULT now());"
    "ALTER TABLE drovik_station_state ENABLE ROW LEVEL SECURITY;"
    "CREATE POLICY drovik_station_state_read ON drovik_station_state FOR SELECT USING (true);"
    "CREATE POLICY drovik_station_state_insert ON drovik_station_state FOR INSERT"
    "  WITH CHECK (writer = current_user);"
    "CREATE POLICY drovik_station_state_update ON drovik_station_state FOR UPDATE"
    "  USING (writer = current_user) WITH CHECK (writer = current_user);"
    "CREATE FUNCTION drovik_station_state_notify() RETURNS trigger LANGUAGE plpgsql AS $$"
    " BEGIN"
    "  IF TG_OP = 'UPDATE' AND to_jsonb(NEW) - 'updated' = to_jsonb(OLD) - 'updated' THEN RETURN NULL; END IF;"
    "  PERFORM pg_notify('drovik_station_state', NEW.station);"
    "  RETURN NULL;"
    " END $$;"
    "CREATE TRIGGER drovik_station_state_notify AFTER INSERT OR UPDATE ON drovik_station_state"
    "  FOR EACH ROW EXECUTE FUNCTION drovik_station_state_notify();"
    "DO $$ DECLARE r record; BEGIN"
    "  FOR r IN SELECT DISTINCT grantee FROM information_schema.role_table_grants"
    "    WHERE table_name = 'drovik_records' AND privilege_type = 'INSERT' AND grantee <> current_user LOOP"
    "    EXECUTE format('GRANT UPDATE ON drovik_station_state TO %I', r.grantee);"
    "  END LOOP;"
    " END $$;";

}  // namespace drovik::station
