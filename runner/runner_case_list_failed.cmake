# The test that stands in for the cases of a runner executable whose case list
# could not be taken: prints why and fails.
file(READ "${RUNNER_ERROR_FILE}" reason)
message(FATAL_ERROR "${reason}")
