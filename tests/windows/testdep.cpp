// The dependency of the test library: loaded only if the loader looks beside the library.
extern "C" __declspec(dllexport) int zu_dependency_value()
{
    return 42;
}
