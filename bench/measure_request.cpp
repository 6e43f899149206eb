/*
 * Carries a MeasureRequest across a process boundary as command-line words. MeasureArguments
 * writes the request out, and AddMeasureOptions registers options that read the same words back
 * into another request. Both directions look kinds up in one table, so a kind missing there can be
 * neither named nor read.
 */
#include "bench/measure_request.h"

#include <utility>

#include "sim/option_parser.h"

namespace drovik::bench {
namespace {

const std::pair<MeasureKind, const char*> kKindNames[] = {
    {MeasureKind::kPaced, "paced"},
    {MeasureKind::kUnpaced, "unpaced"},
    {MeasureKind::kWaiting, "waiting"},
    {MeasureKind::kCancel, "cancel"},
    {MeasureKind::kBare, "bare"},
    {MeasureKind::kSleeps, "sleeps"},
    {MeasureKind::kLayer, "layer"},
    {MeasureKind::kStation, "station"},
    {MeasureKind::kStationBare, "station-bare"},
};

const char* NameOf(MeasureKind kind) {
    for (const auto& [k, name] : kKindNames)
        if (k == kind) return name;
    return "none";
}

}  // namespace

std::vector<std::string> MeasureArguments(const MeasureRequest& r) {
    // These five pairs are written even at their defaults: a 20-second wait gives "--measure
    // waiting --seconds 20 --frames 0 --ports 1 --sim PATH". The options below appear only when
    // set, since a fresh request already holds empty or false there.
    std::vector<std::string> args{"--measure", NameOf(r.kind),
                                  "--seconds", std::to_string(r.seconds),
                                  "--frames",  std::to_string(r.frames),
                                  "--ports",   std::to_string(r.ports),
                                  "--sim",     r.simProgram};
    if (!r.imagePath.empty()) args.insert(args.end(), {"--image", r.imagePath});
    if (r.pace) args.push_back("--pace");
    if (r.countCalls) args.push_back("--count-calls");
    if (!r.logDir.empty()) args.insert(args.end(), {"--log-dir", r.logDir});
    return args;
}

// The callbacks keep the pointer r, so the request has to outlive the parse.
void AddMeasureOptions(sim::OptionParser& parser, MeasureRequest* r) {
    parser.Value("--measure", [r](const std::string& name) {
        for (const auto& [kind, n] : kKindNames)
            if (name == n) r->kind = kind;
        return r->kind != MeasureKind::kNone;
    });
    parser.Text("--image", &r->imagePath);
    parser.Number("--seconds", 0, 3600, &r->seconds);
    // The range starts at 0 because MeasureArguments passes the field on even for kinds that don't
    // use it.
    parser.Number("--frames", 0, 18, &r->frames);
    parser.Number("--ports", 1, 1024, &r->ports);
    parser.Flag("--pace", [r] { r->pace = true; });
    parser.Flag("--count-calls", [r] { r->countCalls = true; });
    parser.Text("--sim", &r->simProgram);
    parser.Text("--log-dir", &r->logDir);
}

}  // namespace drovik::bench
