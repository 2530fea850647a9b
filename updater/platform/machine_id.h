#pragma once

#include <optional>
#include <string>

// The identifier the operating system keeps for this machine, the same at every start and
// different on every machine: /etc/machine-id (or D-Bus's copy, /var/lib/dbus/machine-id) on
// Linux, the MachineGuid value of HKLM\SOFTWARE\Microsoft\Cryptography on Windows. Nothing
// when the machine has none (a container image made without one, say) or it cannot be read.
// Never sent anywhere: it only feeds a local hash.
std::optional<std::string> machine_id();
