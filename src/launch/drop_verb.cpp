/*
 * Answers the launch's wait on `ready` with an error, then returns.
 */
#include "launch/drop_verb.h"

namespace skiffdeck::drop_verb {

void serve_verb_classes(VerbServerLink link) {
    link.ready.send(orrisong::Status(orrisong::fail(std::string(kNotAvailable))));
}

}  // namespace skiffdeck::drop_verb
