/* Shared library opened by the loader tests. */
int platform_testlib_answer(int x) { return x * 3 + 1; }
int platform_testlib_value = 1234;
