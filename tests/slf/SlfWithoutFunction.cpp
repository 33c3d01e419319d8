// Exports one C-linkage function returning 1, but no TAVSLF_WebProcess entry point.
extern "C" int TAVSLF_OtherFunction()
{
    return 1;
}
