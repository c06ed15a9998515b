/*
 * Runs the adapter and hands its exit status to the system.
 */
#include "qor/osprine_adapter/adapter.h"

int main() { return qor::osprine_adapter::run_adapter(); }
