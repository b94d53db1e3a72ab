// A test library that needs zutestdep.dll, which lies beside it.
extern "C" __declspec(dllimport) int zu_dependency_value();

extern "C" __declspec(dllexport) int zu_library_value()
{
    return zu_dependency_value() + 1;
}
