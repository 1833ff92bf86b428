// orrisong-skiffdeck-update: the player's update check, run by the player in a process of its own
// (see update/check_process.h). It logs as the player does and writes its outcome on descriptor 3.
#include "launch/console.h"
#include "update/check_process.h"

int main() {
    using namespace skiffdeck;
    prepare_process();
    init_logging();
    return update::run_check_for_player(3);
}
