// Process entry of the Brannick runtime.
#include <cstdio>

int main() {
    std::puts("Brannick runtime");
    return 0;
}
