// yield_stats.cpp - see yield_stats.h.
#include "station/yield_stats.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "station/yield_flag.h"

namespace drovik::station {

namespace {

// log(n!), exact enough for counts in the millions.
double LogFactorial(long long n) { return std::lgamma(static_cast<double>(n) + 1.0); }

// Works in logarithms because the factorials themselves would overflow a double from 171! on. It
// needs 0 <= k <= n.
double LogChoose(long long n, long long k) { return LogFactorial(n) - LogFactorial(k) - LogFactorial(n - k); }

// The run of digits at text[at...], without its leading zeros.
std::string Digits(const std::string& text, std::size_t& at) {
    // Moves at past the run, so LabelLess goes on behind the number. "007" gives "7"; for "00" the
    // search finds nothing, min picks the whole size and the result is empty.
    const std::size_t begin = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
    std::string digits = text.substr(begin, at - begin);
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    return digits;
}

}  // namespace

// The match is exact and case-sensitive; any other text, an empty one too, counts as failed.
Counted CountOf(const std::string& result) {
    if (result == "done") return Counted::Done;
    if (result == "stopped" || result == "incomplete") return Counted::Stopped;
    return Counted::Failed;
}

void YieldCount::Add(Counted counted) {
    if (counted == Counted::Done)
        ++done;
    else if (counted == Counted::Failed)
        ++failed;
    else
        ++stopped;
}

std::optional<double> YieldCount::YieldPercent() const {
    if (Units() == 0) return std::nullopt;
    // Multiplying before dividing keeps whole percents exact: 29 of 100 gives 29, where 0.29 * 100
    // falls just below it.
    return 100.0 * done / Units();
}

double YieldCount::Yield() const { return Units() > 0 ? static_cast<double>(done) / Units() : 0.0; }

// Example: 3 failed and 1 done here, 1 failed and 3 done elsewhere give n = 4, k = 4, all = 8. The
// tail is x = 3 and x = 4, (16 + 1) / 70, about 0.243.
double FisherGreaterP(int nFailedHere, int nDoneHere, int nFailedElsewhere, int nDoneElsewhere) {
    const long long a = nFailedHere;
    const long long n = a + nDoneHere;         // this position's units
    const long long k = a + nFailedElsewhere;  // failures in all
    const long long all = n + nFailedElsewhere + nDoneElsewhere;
    // With no units here, or none elsewhere, the margins allow only one table, so its probability
    // is 1.
    if (n == 0 || n == all) return 1.0;
    // P(X = x) for X hypergeometric: x failures among this position's n
    // units, drawn from all units of which k failed. The tail from a up,
    // summed relative to its largest term so that no term underflows first.
    const long long last = std::min(n, k);
    const double logAll = LogChoose(all, n);
    std::vector<double> terms;
    for (long long x = a; x <= last; ++x)
        terms.push_back(LogChoose(k, x) + LogChoose(all - k, n - x) - logAll);
    if (terms.empty()) return 0.0;
    const double largest = *std::max_element(terms.begin(), terms.end());
    double sum = 0;
    // Each exponent is 0 or less and the largest term adds exactly 1, so the sum cannot overflow;
    // the scale is put back once at the end.
    for (double term : terms) sum += std::exp(term - largest);
    // Rounding can carry a full tail slightly above 1, hence the cap.
    return std::min(1.0, std::exp(largest) * sum);
}

// Walks both labels together, taking a run of digits as one number where both have one. "A2" and
// "A10" agree on "A", then compare "2" with "10".
bool LabelLess(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const bool bDigitA = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
        const bool bDigitB = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
        if (bDigitA && bDigitB) {
            const std::string x = Digits(a, i);
            const std::string y = Digits(b, j);
            // Without leading zeros the longer run is the larger number, and runs of equal length
            // order as text. Nothing is converted, so no length of digits overflows.
            if (x.size() != y.size()) return x.size() < y.size();
            if (x != y) return x < y;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j];
        ++i;
        ++j;
    }
    // At least one label is used up here, so the one with nothing left goes first: "A" before
    // "A1".
    if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
    return a < b;  // "A01" and "A1": any fixed order
}

// These are the record fields that Add reads; a further field read there must be named here too,
// or it may arrive empty.
const std::vector<std::string>& YieldTally::FieldsUsed() {
    static const std::vector<std::string> kFields = {"station", "position", "image_path", "image_sha256",
                                                     "ended", "result"};
    return kFields;
}

namespace {

// Where the map holds key, made there with its key when it did not; found
// without copying the key when it is there.
template <typename Map, typename Key>
typename Map::mapped_type& Slot(Map& map, const Key& key) {
    // The map's own key is built only on a miss. Map nodes do not move, so a reference returned
    // here outlives later insertions.
    auto found = map.find(key);
    if (found == map.end()) found = map.emplace(typename Map::key_type(key), typename Map::mapped_type{}).first;
    return found->second;
}

}  // namespace

// Each record raises one counter in the total, its station, its position, its image and its day,
// and in its shift when it has one.
void YieldTally::Add(const UnitRecord& record) {
    const Counted counted = CountOf(record.result);
    total_.Add(counted);

    StationYield& station = Slot(stations_, record.station);
    if (station.station.empty()) station.station = record.station;
    station.count.Add(counted);

    PositionYield& position = Slot(positions_, std::pair(record.station, record.position));
    // Every Add raises one of the three counts, so a sum of 0 means the slot was just made and
    // still needs its names.
    if (position.count.done + position.count.failed + position.count.stopped == 0) {
        position.station = record.station;
        position.position = record.position;
    }
    position.count.Add(counted);

    // Records come in runs of one image and one day: the last one's counts
    // are looked at first.
    const std::string& imageKey = record.imageSha256.empty() ? record.imagePath : record.imageSha256;
    bool bNew = false;
    // The pointer stays good because the map's nodes keep their addresses and nothing is erased.
    // Records are grouped by hash, or by path when the hash is empty, so one file recorded both
    // ways makes two images.
    if (lastImage_ == nullptr || lastImage_->first != imageKey) {
        auto found = images_.find(imageKey);
        bNew = found == images_.end();
        if (bNew) found = images_.emplace(imageKey, ImageSeen{}).first;
        lastImage_ = &*found;
    }
    ImageSeen& image = lastImage_->second;
    if (bNew) image.yield.sha256 = record.imageSha256;
    if (bNew || record.ended < image.firstEnded) image.firstEnded = record.ended;
    // The times are compared as text. With >= a tie goes to the record added later, so its path is
    // the one reported.
    if (bNew || record.ended >= image.lastEnded) {
        image.lastEnded = record.ended;
        image.yield.path = record.imagePath;
    }
    image.yield.count.Add(counted);

    const CalendarPlace place = calendar_.Of(record.ended);
    // Days are keyed by the calendar's pointer, not by date: records share a count when the
    // calendar returns the same address.
    if (lastDay_ == nullptr || place.day != lastPlace_.day) lastDay_ = &days_[place.day];
    lastDay_->Add(counted);
    // A record outside any shift still counts for its day. It leaves lastPlace_.shift null, so the
    // next record with a shift looks its slot up again.
    if (place.shift != nullptr) {
        if (lastShift_ == nullptr || place.shift != lastPlace_.shift) lastShift_ = &shifts_[place.shift];
        lastShift_->Add(counted);
    }
    // Set last, since the comparisons above need the previous record's place.
    lastPlace_ = place;
}

// Tests and flags are worked out on copies, so the tally stays as it was: Add can go on, and
// Report can be called again with other rules.
YieldReport YieldTally::Report(const YieldRules& rules) const {
    YieldReport report;
    report.total = total_;
    std::map<std::string, StationYield, std::less<>> stations = stations_;
    std::map<std::pair<std::string, std::string>, PositionYield> positions = positions_;

    // Three passes are needed: a threshold depends on how many of the station's positions are
    // tested, so all are counted before any is flagged.
    for (auto& [key, position] : positions) {
        StationYield& station = stations[position.station];
        position.tested = FlagTested(position.count, station.count, rules);
        if (position.tested) ++station.nTested;
    }
    for (auto& [name, station] : stations) {
        station.threshold = FlagThreshold(station.nTested, rules);
        report.stations.push_back(station);
    }
    for (auto& [key, position] : positions) {
        const StationYield& station = stations[position.station];
        if (position.tested) {
            const YieldFlag flag = FlagOf(position.count, station.count, station.threshold);
            position.p = flag.p;
            position.flagged = flag.flagged;
        }
        report.positions.push_back(position);
    }
    std::sort(report.positions.begin(), report.positions.end(),
              [](const PositionYield& x, const PositionYield& y) {
                  if (x.station != y.station) return x.station < y.station;
                  return LabelLess(x.position, y.position);
              });

    std::vector<const ImageSeen*> seen;
    for (const auto& [key, image] : images_) seen.push_back(&image);
    // Images first used at the same time keep the map's key order, which makes the report
    // repeatable.
    std::stable_sort(seen.begin(), seen.end(),
                     [](const ImageSeen* x, const ImageSeen* y) { return x->firstEnded < y->firstEnded; });
    for (const ImageSeen* image : seen) report.images.push_back(image->yield);

    for (const auto& [day, count] : days_) report.days.push_back({*day, count});
    // The map runs in order of address, which says nothing about time, so days and shifts are
    // sorted here.
    std::sort(report.days.begin(), report.days.end(),
              [](const DayYield& x, const DayYield& y) { return x.day.date < y.day.date; });
    std::vector<const LocalDay*> days;
    // The pointers are taken only after report.days is filled and sorted; growth could leave them
    // dangling and sorting would change what they point to.
    for (const DayYield& day : report.days) days.push_back(&day.day);
    for (const auto& [shift, count] : shifts_) report.shifts.push_back({*shift, count});
    std::sort(report.shifts.begin(), report.shifts.end(),
              [](const ShiftYield& x, const ShiftYield& y) { return x.shift.key < y.shift.key; });
    report.zones = ZonesOf(days);
    return report;
}

YieldReport CountYield(const std::vector<UnitRecord>& records, const YieldRules& rules,
                       std::vector<int> shiftStarts) {
    YieldTally tally(std::move(shiftStarts));
    for (const UnitRecord& record : records) tally.Add(record);
    return tally.Report(rules);
}

}  // namespace drovik::station
