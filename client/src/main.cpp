// Entry point of the game client; everything else is in the libraries the tests link too.
#include "app/app.hpp"

int main(int argc, char** argv) {
    return ferrowyn::app_main(argc, argv);
}
