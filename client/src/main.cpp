// Entry point of the game client.
#include <cstdio>

#include "ferrowyn/build_config.hpp"

int main() {
    std::printf("ferrowyn %s : le jeu n'est pas encore jouable dans cette version de développement.\n",
                ferrowyn::build::kGameVersion);
    return 0;
}
