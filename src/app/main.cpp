/*
 * Hands the process arguments to runApplication and returns its exit code.
 */
#include "app/VelnoteApp.h"

int main(int argc, char **argv)
{
    return velnote::runApplication(argc, argv);
}
