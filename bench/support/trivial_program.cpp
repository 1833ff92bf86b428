// The floor of a launch in the benchmarks: a C++ program that writes one line and exits.
#include <iostream>

int main() {
    std::cout << "trivial\n";
    return 0;
}
