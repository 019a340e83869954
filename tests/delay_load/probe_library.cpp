#include "delay_load/probe_library.hpp"

#include <atomic>
#include <cstdarg>
#include <stdexcept>

namespace probe {

namespace {
std::atomic<int> g_destroyed{0};
}

double weighted_sum(int a, int b, int c, int d, int e, int f, double x0, double x1, double x2, double x3, double x4,
                    double x5, double x6, double x7, int on_stack, double double_on_stack) {
    return a + 2.0 * b + 3.0 * c + 4.0 * d + 5.0 * e + 6.0 * f + 7 * x0 + 8 * x1 + 9 * x2 + 10 * x3 + 11 * x4 +
           12 * x5 + 13 * x6 + 14 * x7 + 15.0 * on_stack + 16 * double_on_stack;
}

double sum_doubles(int count, ...) {
    va_list list;
    va_start(list, count);
    double sum = 0;
    for (int i = 0; i < count; ++i) sum += va_arg(list, double);
    va_end(list);
    return sum;
}

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

void fail_with(const std::string& text) { throw std::runtime_error(text); }

Counted::~Counted() { ++g_destroyed; }
int Counted::tag() const { return 7; }

int destroyed() { return g_destroyed.load(); }

}  // namespace probe
