// A small library that the delay-load test reaches only through stubs: its
// functions take arguments in every register the calling convention uses, on
// the stack and as a variable list, return an object through memory, throw,
// and one class keeps its vtable and type information in the library.
#pragma once

#include <string>

namespace probe {

double weighted_sum(int a, int b, int c, int d, int e, int f, double x0, double x1, double x2, double x3, double x4,
                    double x5, double x6, double x7, int on_stack, double double_on_stack);
// The sum of `count` doubles that follow.
double sum_doubles(int count, ...);
std::string repeated(const std::string& text, int times);
// Throws std::runtime_error(text).
void fail_with(const std::string& text);

struct Counted {
    Counted() = default;  // inline: the caller writes the vtable pointer
    virtual ~Counted();
    virtual int tag() const;
};
// How many Counted objects the library's destructor has seen.
int destroyed();

}  // namespace probe
