/* A freestanding 32-bit program whose machine code is the round-trip sample of the code
 * block tests: string and memory helpers, a formatter, sorting, hashing, a small byte-code
 * interpreter with a dense switch (a jump table), an expression parser, fixed-point maths
 * and a table of function pointers. Built by build.sh; nothing here is ever run. */
typedef unsigned int u32;
typedef int i32;
typedef unsigned short u16;
typedef unsigned char u8;

/* Eight entries, so an index masked with 7, as format and entry do, stays inside the table. */
static const char *const names[] = {"zero", "one", "two", "three", "four", "five", "six", "seven"};
static const u16 wide_title[] = {'S', 'a', 'm', 'p', 'l', 'e', ' ', 't', 'i', 't', 'l', 'e', 0};
static char scratch[256];
static u32 crc_table[256];
static i32 counters[64];

u32 str_len(const char *s) { const char *p = s; while (*p) p++; return (u32)(p - s); }
/* Bytes are compared unsigned, so 0xE9 sorts after 'z'. When a is a prefix of b, its terminator
   meets a larger byte and the result is negative. */
int str_cmp(const char *a, const char *b) { while (*a && *a == *b) { a++; b++; } return (u8)*a - (u8)*b; }
char *str_cpy(char *d, const char *s) { char *r = d; while ((*d++ = *s++)) {} return r; }
void *mem_set(void *d, int c, u32 n) { u8 *p = d; while (n--) *p++ = (u8)c; return d; }
void *mem_cpy(void *d, const void *s, u32 n) { u8 *p = d; const u8 *q = s; while (n--) *p++ = *q++; return d; }
int mem_cmp(const void *a, const void *b, u32 n) {
    const u8 *p = a, *q = b;
    for (; n; n--, p++, q++) if (*p != *q) return *p - *q;
    return 0;
}
u32 wide_len(const u16 *s) { u32 n = 0; while (s[n]) n++; return n; }

/* Digits come out lowest first into tmp and are then copied back reversed. The do-while makes 0
   print as "0", and 33 slots hold the 32 digits of base 2. No terminator is written: the new end
   is returned so that format can go on from there. */
static char *put_unsigned(char *out, u32 v, u32 base, int upper) {
    char tmp[33]; int n = 0;
    const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    do { tmp[n++] = digits[v % base]; v /= base; } while (v);
    while (n) *out++ = tmp[--n];
    return out;
}

/* Each conversion takes the next i32 from args, while "%%" and unknown letters take none. The
   caller must supply enough arguments and room in out. The returned length leaves out the
   terminator. */
int format(char *out, const char *fmt, const i32 *args) {
    char *o = out;
    for (; *fmt; fmt++) {
        if (*fmt != '%') { *o++ = *fmt; continue; }
        switch (*++fmt) {
        case 'd': { i32 v = *args++; if (v < 0) { *o++ = '-'; v = -v; } o = put_unsigned(o, (u32)v, 10, 0); break; }
        case 'u': o = put_unsigned(o, (u32)*args++, 10, 0); break;
        case 'x': o = put_unsigned(o, (u32)*args++, 16, 0); break;
        case 'X': o = put_unsigned(o, (u32)*args++, 16, 1); break;
        case 'o': o = put_unsigned(o, (u32)*args++, 8, 0); break;
        case 'b': o = put_unsigned(o, (u32)*args++, 2, 0); break;
        case 'c': *o++ = (char)*args++; break;
        /* The argument is an index into names, not a pointer: 10 & 7 = 2 prints "two". */
        case 's': { const char *s = names[*args++ & 7]; while (*s) *o++ = *s++; break; }
        case '%': *o++ = '%'; break;
        default: *o++ = '?'; break;
        }
    }
    *o = 0;
    return (int)(o - out);
}

/* Must run before crc_update. Entry i is byte i pushed out of the top of the register bit by bit:
   for i = 1, seven shifts reach 0x80000000 and the eighth leaves 0x04C11DB7. */
void crc_init(void) {
    for (u32 i = 0; i < 256; i++) {
        u32 c = i << 24;
        for (int k = 0; k < 8; k++) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        crc_table[i] = c;
    }
}
/* The caller gives the start value and nothing is inverted at the end, so a result can be passed
   back in to continue over the next chunk. */
u32 crc_update(u32 crc, const u8 *p, u32 n) { while (n--) crc = (crc << 8) ^ crc_table[(crc >> 24) ^ *p++]; return crc; }
u32 fnv1a(const u8 *p, u32 n) { u32 h = 2166136261u; while (n--) { h ^= *p++; h *= 16777619u; } return h; }
/* Each step can be undone (the multipliers are odd), so distinct inputs stay distinct until a
   caller masks the result. Zero maps to zero. */
u32 murmur_mix(u32 h) { h ^= h >> 16; h *= 0x85ebca6bu; h ^= h >> 13; h *= 0xc2b2ae35u; h ^= h >> 16; return h; }

static void swap(i32 *a, i32 *b) { i32 t = *a; *a = *b; *b = t; }
/* Both bounds are inclusive, so an array of n is sorted with lo = 0 and hi = n - 1. An empty or
   one-element range returns at once. */
void quick_sort(i32 *v, int lo, int hi) {
    while (lo < hi) {
        /* The pivot is copied by value because the swaps below may move the element it came from. */
        i32 pivot = v[(lo + hi) / 2]; int i = lo, j = hi;
        while (i <= j) {
            while (v[i] < pivot) i++;
            while (v[j] > pivot) j--;
            /* Equal indices must also step past each other. With i == j on the pivot, neither scan
               would move and the loop would not end. */
            if (i <= j) { swap(&v[i], &v[j]); i++; j--; }
        }
        /* Recursing into the shorter part and looping on the longer one keeps the recursion depth
           logarithmic even for bad pivots. */
        if (j - lo < hi - i) { quick_sort(v, lo, j); lo = i; } else { quick_sort(v, i, hi); hi = j; }
    }
}
void insertion_sort(u16 *v, int n) {
    for (int i = 1; i < n; i++) { u16 x = v[i]; int j = i - 1; while (j >= 0 && v[j] > x) { v[j + 1] = v[j]; j--; } v[j + 1] = x; }
}
/* v must be ascending. Among duplicates the index found may be that of any one of them, and n = 0
   gives -1 without reading v. */
int binary_search(const i32 *v, int n, i32 key) {
    int lo = 0, hi = n - 1;
    while (lo <= hi) { int mid = (lo + hi) >> 1; if (v[mid] < key) lo = mid + 1; else if (v[mid] > key) hi = mid - 1; else return mid; }
    return -1;
}

enum { OP_PUSH, OP_POP, OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_MOD, OP_AND, OP_OR, OP_XOR, OP_SHL, OP_SHR,
       OP_NEG, OP_NOT, OP_DUP, OP_SWAP, OP_JMP, OP_JZ, OP_JNZ, OP_LOAD, OP_STORE, OP_CALL, OP_RET, OP_HALT };

/* Values grow up from stack[0] and return addresses grow down from stack[255], so the array needs
   256 entries and the two must not meet. Operand bytes index memory directly. The result is the
   top value, or 0 when none is left. */
i32 run_vm(const u8 *code, u32 size, i32 *stack, i32 *memory) {
    u32 pc = 0; int sp = 0, rp = 255; i32 a, b;
    while (pc < size) {
        u8 op = code[pc++];
        switch (op) {
        /* The operand is four bytes, lowest first: 2A 00 00 00 pushes 42. The top byte is widened
           to u32 so that its shift does not run into a sign bit. */
        case OP_PUSH: stack[sp++] = (i32)(code[pc] | code[pc + 1] << 8 | code[pc + 2] << 16 | (u32)code[pc + 3] << 24); pc += 4; break;
        case OP_POP: sp--; break;
        case OP_ADD: b = stack[--sp]; a = stack[--sp]; stack[sp++] = a + b; break;
        /* The right operand was pushed last and is popped first: pushing 7, then 3, leaves 4. */
        case OP_SUB: b = stack[--sp]; a = stack[--sp]; stack[sp++] = a - b; break;
        case OP_MUL: b = stack[--sp]; a = stack[--sp]; stack[sp++] = a * b; break;
        case OP_DIV: b = stack[--sp]; a = stack[--sp]; stack[sp++] = b ? a / b : 0; break;
        case OP_MOD: b = stack[--sp]; a = stack[--sp]; stack[sp++] = b ? a % b : 0; break;
        case OP_AND: b = stack[--sp]; a = stack[--sp]; stack[sp++] = a & b; break;
        case OP_OR: b = stack[--sp]; a = stack[--sp]; stack[sp++] = a | b; break;
        case OP_XOR: b = stack[--sp]; a = stack[--sp]; stack[sp++] = a ^ b; break;
        /* The count is masked since shifting by 32 or more is undefined in C; a count of 33 shifts
           by 1. */
        case OP_SHL: b = stack[--sp]; a = stack[--sp]; stack[sp++] = a << (b & 31); break;
        case OP_SHR: b = stack[--sp]; a = stack[--sp]; stack[sp++] = a >> (b & 31); break;
        case OP_NEG: stack[sp - 1] = -stack[sp - 1]; break;
        case OP_NOT: stack[sp - 1] = ~stack[sp - 1]; break;
        case OP_DUP: stack[sp] = stack[sp - 1]; sp++; break;
        case OP_SWAP: swap(&stack[sp - 1], &stack[sp - 2]); break;
        case OP_JMP: pc = code[pc] | code[pc + 1] << 8; break;
        /* The condition is popped whether or not the jump is taken. Targets are absolute offsets
           in code, and the path not taken steps over the two operand bytes. */
        case OP_JZ: pc = stack[--sp] == 0 ? (u32)(code[pc] | code[pc + 1] << 8) : pc + 2; break;
        case OP_JNZ: pc = stack[--sp] != 0 ? (u32)(code[pc] | code[pc + 1] << 8) : pc + 2; break;
        case OP_LOAD: stack[sp++] = memory[code[pc++]]; break;
        case OP_STORE: memory[code[pc++]] = stack[--sp]; break;
        /* The return address skips the two operand bytes and has to be saved before pc is
           overwritten. */
        case OP_CALL: stack[rp--] = (i32)(pc + 2); pc = code[pc] | code[pc + 1] << 8; break;
        case OP_RET: pc = (u32)stack[++rp]; break;
        case OP_HALT: return sp ? stack[sp - 1] : 0;
        /* Unknown opcodes are tallied by their low six bits. The -1 returned looks the same as a
           program whose result is -1. */
        default: counters[op & 63]++; return -1;
        }
    }
    return sp ? stack[sp - 1] : 0;
}

/* error is 0 for none, 1 for a missing ')', 2 for a missing number and 3 for a zero divisor.
   Parsing goes on after an error, so a later one replaces an earlier one. */
typedef struct { const char *p; int error; } Parser;
/* Declared ahead because parse_atom calls back into it for a parenthesis. */
static i32 parse_sum(Parser *ps);
static void skip_space(Parser *ps) { while (*ps->p == ' ' || *ps->p == '\t') ps->p++; }
static i32 parse_atom(Parser *ps) {
    skip_space(ps);
    if (*ps->p == '(') { ps->p++; i32 v = parse_sum(ps); skip_space(ps); if (*ps->p == ')') ps->p++; else ps->error = 1; return v; }
    if (*ps->p == '-') { ps->p++; return -parse_atom(ps); }
    i32 v = 0; int any = 0;
    while (*ps->p >= '0' && *ps->p <= '9') { v = v * 10 + (*ps->p++ - '0'); any = 1; }
    if (!any) ps->error = 2;
    return v;
}
static i32 parse_product(Parser *ps) {
    i32 v = parse_atom(ps);
    for (;;) {
        skip_space(ps);
        char c = *ps->p;
        if (c != '*' && c != '/' && c != '%') return v;
        ps->p++;
        i32 r = parse_atom(ps);
        /* On a zero divisor v keeps its value and only the error is set. */
        if (c == '*') v *= r; else if (r == 0) ps->error = 3; else if (c == '/') v /= r; else v %= r;
    }
}
/* Operands come from parse_product, which gives '*', '/' and '%' their higher precedence. Folding
   into v as it goes makes the operators left-associative: 9 - 2 - 3 is 4. */
static i32 parse_sum(Parser *ps) {
    i32 v = parse_product(ps);
    for (;;) { skip_space(ps); char c = *ps->p; if (c != '+' && c != '-') return v; ps->p++; i32 r = parse_product(ps); v = c == '+' ? v + r : v - r; }
}
i32 evaluate(const char *text, int *error) { Parser ps = {text, 0}; i32 v = parse_sum(&ps); *error = ps.error; return v; }

/* 16.16 fixed point. The product needs 64 bits before the shift: 0x18000 * 0x20000 (1.5 * 2.0) is
   0x300000000, which shifts down to 0x30000, or 3.0. */
i32 fixed_mul(i32 a, i32 b) { return (i32)(((long long)a * b) >> 16); }
/* The scaling is split between both operands to stay in 32 bits: 3.0 / 2.0 is 0x3000000 / 0x200 =
   0x18000. Divisors from 0 to 255 vanish in the shift and give the largest value. */
i32 fixed_div(i32 a, i32 b) { return (b >> 8) ? (a << 8) / (b >> 8) : 0x7FFFFFFF; }
/* Takes the integer root of the raw value, one result bit per power of four in b. The root of
   65536 is 256, hence the final shift by 8: 4.0 (0x40000) gives 512, then 0x20000, or 2.0. */
i32 fixed_sqrt(i32 x) {
    if (x <= 0) return 0;
    u32 r = (u32)x, q = 0, b = 0x40000000u;
    while (b > r) b >>= 2;
    while (b) { if (r >= q + b) { r -= q + b; q = (q >> 1) + b; } else q >>= 1; b >>= 2; }
    return (i32)(q << 8);
}
/* c must not overlap a or b, whose elements are still read after the first results are stored. */
void matrix_mul(const i32 *a, const i32 *b, i32 *c, int n) {
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) { i32 s = 0; for (int k = 0; k < n; k++) s += fixed_mul(a[i * n + k], b[k * n + j]); c[i * n + j] = s; }
}
/* Sums bits in pairs, then nibbles, then bytes; the multiplication adds the four byte counts into
   the top byte. 0xFF becomes 0xAA, 0x44, then 8. */
u32 popcount(u32 v) { v = v - ((v >> 1) & 0x55555555u); v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u); return (((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24; }
u32 reverse_bits(u32 v) {
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1); v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
    v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4); v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
    return (v >> 16) | (v << 16);
}
u16 swap16(u16 v) { return (u16)((v >> 8) | (v << 8)); }
/* Zero is answered first, since the loop would never find a set bit in it. */
int leading_zeros(u32 v) { int n = 0; if (!v) return 32; while (!(v & 0x80000000u)) { v <<= 1; n++; } return n; }

typedef i32 (*Unary)(i32);
static i32 twice(i32 v) { return v * 2; }
static i32 square(i32 v) { return v * v; }
static i32 negate(i32 v) { return -v; }
static i32 halve(i32 v) { return v / 2; }
static i32 increment(i32 v) { return v + 1; }
static i32 clamp_byte(i32 v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
/* The order is part of the interface: the position of a function is its bit in the mask of
   apply_all. */
static const Unary unary_table[] = {twice, square, negate, halve, increment, clamp_byte};
/* Functions run from the lowest bit up, each on the previous result. Mask 0x2B picks twice,
   square, halve and clamp_byte: 3 becomes 6, 36, 18 and 18. */
i32 apply_all(i32 v, u32 mask) {
    for (u32 i = 0; i < sizeof unary_table / sizeof unary_table[0]; i++) if (mask & (1u << i)) v = unary_table[i](v);
    return v;
}

const char *weekday(int d) {
    switch (d) {
    case 0: return "Sunday"; case 1: return "Monday"; case 2: return "Tuesday"; case 3: return "Wednesday";
    case 4: return "Thursday"; case 5: return "Friday"; case 6: return "Saturday"; default: return "never";
    }
}
int days_in_month(int month, int year) {
    switch (month) {
    /* Century years are leap only when divisible by 400: 2000 has 29 days, 1900 has 28. */
    case 2: return (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? 29 : 28;
    case 4: case 6: case 9: case 11: return 30;
    default: return 31;
    }
}

struct Node { struct Node *next; i32 key; i32 value; };
static struct Node pool[128];
static struct Node *buckets[32];
static int pool_used;
/* An existing key is updated in place, even with the pool full. A new key takes the next pool node
   and goes to the head of its chain; once 128 nodes are used it is dropped without notice. */
void table_put(i32 key, i32 value) {
    u32 h = murmur_mix((u32)key) & 31;
    for (struct Node *n = buckets[h]; n; n = n->next) if (n->key == key) { n->value = value; return; }
    if (pool_used >= 128) return;
    struct Node *n = &pool[pool_used++]; n->key = key; n->value = value; n->next = buckets[h]; buckets[h] = n;
}
/* On a miss *value is left untouched, so the caller should set a default first, as entry does. */
int table_get(i32 key, i32 *value) {
    for (struct Node *n = buckets[murmur_mix((u32)key) & 31]; n; n = n->next) if (n->key == key) { *value = n->value; return 1; }
    return 0;
}

i32 entry(int argc) {
    i32 args[4] = {argc, -argc, argc * 3, argc & 7};
    int error = 0;
    crc_init();
    format(scratch, "%d %u %x %X %o %b %s %c%%", args);
    /* Gives 7: 3 * 3 is 9, 4 / 2 % 3 is 2, and 9 - 2 is 7. */
    i32 v = evaluate("(1 + 2) * 3 - 4 / 2 % 3", &error);
    table_put(v, argc);
    i32 got = 0;
    table_get(v, &got);
    /* Hashing four bytes stays inside even the shortest names, such as "one" with its terminator. */
    return (i32)(crc_update(0xFFFFFFFFu, (const u8 *)scratch, str_len(scratch)) ^ fnv1a((const u8 *)names[argc & 7], 4)) +
           apply_all(got, 0x2B) + (i32)wide_len(wide_title) + days_in_month(argc, 2024) + (i32)str_len(weekday(argc)) +
           leading_zeros((u32)v) + (i32)popcount((u32)argc) + (i32)reverse_bits((u32)argc) + fixed_sqrt(argc << 16);
}
