#pragma once

#include <string_view>

// The number an installation draws for one offered version, in [0, 100): it is offered the
// version when the number lies below the rollout's share.
//
// A keyed hash (BLAKE2b) of the machine's identifier, the installation's folder and the offered
// version, so the number is
// - the same at every start, and an installation never flips in and out of a rollout while
//   its share grows;
// - different from release to release, so the same machines are not always the first;
// - spread evenly over installations, two installations of one machine drawing apart;
// - computed on the machine and sent nowhere.
// A machine without an identifier passes an empty one: its installations then draw by folder
// and version alone, the same number as every such machine with the product in that folder.
double rollout_draw(std::string_view machine_id, std::string_view installation_folder,
                    std::string_view version);
