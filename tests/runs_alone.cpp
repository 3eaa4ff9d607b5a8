// Linked with all of kalmirode_runs and Qt Core alone: the program builds only while nothing in the
// runs, the record or the machine reaches for a widget, or anything else above Qt Core.
int main()
{
    return 0;
}
