// A library of its own that one build of the stand-in imports, as a vendor's
// interface library imports its driver's: where it may be loaded from is
// what the binding test plants copies of it to show.
extern "C" __declspec(dllexport) const char* ntcansim_dependency_variant(void)
{
    return "dependent";
}
