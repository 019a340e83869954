#include "delay_load/probe_calls.hpp"

#include <typeinfo>

#include "delay_load/probe_library.hpp"

namespace probe_calls {

namespace {
struct Arguments {
    int i[7];
    double x[9];
};
Arguments arguments(int seed) {
    Arguments a{};
    for (int k = 0; k < 7; ++k) a.i[k] = seed * 10 + k + 1;
    for (int k = 0; k < 9; ++k) a.x[k] = seed + 0.5 * (k + 1);
    return a;
}
}  // namespace

double weighted_sum(int seed) {
    const Arguments a = arguments(seed);
    return probe::weighted_sum(a.i[0], a.i[1], a.i[2], a.i[3], a.i[4], a.i[5], a.x[0], a.x[1], a.x[2], a.x[3],
                               a.x[4], a.x[5], a.x[6], a.x[7], a.i[6], a.x[8]);
}

double expected_weighted_sum(int seed) {
    const Arguments a = arguments(seed);
    double sum = 0;
    for (int k = 0; k < 6; ++k) sum += (k + 1.0) * a.i[k];
    for (int k = 0; k < 8; ++k) sum += (k + 7.0) * a.x[k];
    return sum + 15.0 * a.i[6] + 16 * a.x[8];
}

double sum_doubles(double a, double b, double c) { return probe::sum_doubles(3, a, b, c); }
std::string repeated(const std::string& text, int times) { return probe::repeated(text, times); }
void fail_with(const std::string& text) { probe::fail_with(text); }
std::unique_ptr<probe::Counted> make_counted() { return std::make_unique<probe::Counted>(); }
int tag_of(const probe::Counted& counted) { return counted.tag(); }
bool is_counted(const probe::Counted& counted) { return typeid(counted) == typeid(probe::Counted); }
int destroyed() { return probe::destroyed(); }

}  // namespace probe_calls
