/*
 * Hands the command line to server_main and exits with its result.
 */
#include "http_server.hpp"

int main(int argc, char** argv) {
    return ferrowyn::server::server_main(argc, argv);
}
