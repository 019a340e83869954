// The calls the delay-load test makes into the probe library, compiled into an
// archive of their own: the stubs are written from an archive's undefined
// symbols, as they are for the program.
#pragma once

#include <memory>
#include <string>

namespace probe {
struct Counted;
}

namespace probe_calls {

// weighted_sum over arguments derived from `seed`, and what it must return.
double weighted_sum(int seed);
double expected_weighted_sum(int seed);
double sum_doubles(double a, double b, double c);
std::string repeated(const std::string& text, int times);
void fail_with(const std::string& text);
// A Counted made here (its vtable pointer written by this archive's code).
std::unique_ptr<probe::Counted> make_counted();
int tag_of(const probe::Counted& counted);
bool is_counted(const probe::Counted& counted);  // by its dynamic type
int destroyed();

}  // namespace probe_calls
