// The agent-role log capture of the agent tests, shared rather than copied.
#include "tests/agent/agent_test_support.cc"
