// health_writer: a station's health writer as a process of its own, for the
// tests of the line's page. `health_writer LINE_DB STATION HOST` publishes a
// state whose positions move every 100 ms (the writer refreshes its row
// every 300 ms), prints "written" once the server has the row, and runs
// until it is killed.
#include <chrono>
#include <iostream>
#include <thread>

#include "station/station_health.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: health_writer LINE_DB STATION HOST\n";
        return 2;
    }
    drovik::station::StationHealthWriter writer({argv[1], std::chrono::milliseconds(300), 5});
    writer.Start();
    bool bToldWritten = false;
    for (int n = 0;; ++n) {
        drovik::station::StationHealth health;
        health.station = argv[2];
        health.host = argv[3];
        health.version = "1.0.0.1";
        health.image = "/srv/images/camera-v2.pmx";
        health.forwarder = "connected";
        for (const char* label : {"A1", "A2"})
            health.positions.push_back({label, "block", "", (n * 7) % 101, "2026-12-19T07:00:00.000Z", false, "", ""});
        writer.Publish(health);
        if (!bToldWritten && writer.State().nWrites > 0) {
            std::cout << "written" << std::endl;
            bToldWritten = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}
