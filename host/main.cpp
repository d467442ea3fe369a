#include <cstdio>

int main(int, char **) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    setvbuf(stderr, nullptr, _IOLBF, 0);
    std::printf("quorvanix: starting\n");
    return 0;
}
