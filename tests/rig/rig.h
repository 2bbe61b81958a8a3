// The in-process test machine: a Machine on the simulated clock with an
// in-memory line and console and a temporary drive C:.
#pragma once
