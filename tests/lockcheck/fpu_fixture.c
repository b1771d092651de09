/* fpu_fixture.c - a program that uses the coprocessor, for the test of
 * scripts/check-no-fpu.py: floating point from the compiler, and the
 * state save an interrupt entry once made by hand. */
volatile double scale = 1.5;
volatile int count = 3;

int scaled(void)
{
    return (int)(count * scale);
}

void save_state(void)
{
    char area[108];
    __asm__ volatile("fnsave %0\n\tfrstor %0" : "+m"(area));
}

void _start(void)
{
    count = scaled();
    save_state();
    for (;;) {
    }
}
