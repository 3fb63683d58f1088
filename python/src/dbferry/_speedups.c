/* The C form of dbferry.values.decode_rows: decodes a batch's framed values into rows of typed
 * values. It does exactly what the Python form does (the tests run both on the same cases);
 * int, float and text columns are converted here without a call into Python. */

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <stdint.h>
#include <string.h>

/* This length marks NULL and has no bytes after it, while a length of 0 is an empty value. */
#define NULL_LENGTH 0xFFFFFFFFu

/* How a column is converted, chosen once per batch by kind_of so that the loop over the values
   need not inspect the converter again. */
enum kind { KIND_BYTES, KIND_INT, KIND_FLOAT, KIND_TEXT_UTF8, KIND_TEXT, KIND_CALL };

/* Each byte is widened before the shift, since a byte of 0x80 or more shifted by 24 would not fit
   a signed int. The bytes 00 00 01 02 give 258. */
static uint32_t length_at(const unsigned char *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

/* An integer of at most 18 digits and an optional sign, in a 64-bit number; anything else goes
 * through Python's own parser, which raises ValueError for what is no integer. */
static PyObject *to_int(const char *s, Py_ssize_t n) {
    Py_ssize_t i = 0;
    int negative = 0;
    if (n > 0 && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        i = 1;
    }
    /* Eighteen digits stay below the 64-bit maximum of about 9.22e18, so neither the sum nor its
       negation can overflow; nineteen digits might. An empty text or a lone sign has no digits and
       goes to Python's parser. */
    if (n - i >= 1 && n - i <= 18) {
        long long v = 0;
        Py_ssize_t j = i;
        for (; j < n && s[j] >= '0' && s[j] <= '9'; ++j)
            v = v * 10 + (s[j] - '0');
        /* Reached only if each character was a digit. Something like " 12" stops the loop early
           and is left to int(), which accepts the surrounding blank. */
        if (j == n)
            return PyLong_FromLongLong(negative ? -v : v);
    }
    PyObject *bytes = PyBytes_FromStringAndSize(s, n);
    if (bytes == NULL)
        return NULL;
    PyObject *value = PyObject_CallOneArg((PyObject *)&PyLong_Type, bytes);
    Py_DECREF(bytes);
    return value;
}

/* float() takes the bytes object directly, so the text needs no terminator of its own, and a
   malformed number raises ValueError. */
static PyObject *to_float(const char *s, Py_ssize_t n) {
    PyObject *bytes = PyBytes_FromStringAndSize(s, n);
    if (bytes == NULL)
        return NULL;
    PyObject *value = PyFloat_FromString(bytes);
    Py_DECREF(bytes);
    return value;
}

/* Returns a new reference, or NULL with a Python exception set; decode_rows then decides whether
   the error spoils one row or the whole batch. */
static PyObject *convert_value(int kind, PyObject *converter, const char *s, Py_ssize_t n) {
    switch (kind) {
        case KIND_INT:
            return to_int(s, n);
        case KIND_FLOAT:
            return to_float(s, n);
        case KIND_TEXT_UTF8:
            return PyUnicode_DecodeUTF8(s, n, NULL);
        case KIND_TEXT:
            /* The converter is the encoding's name here; an unknown name raises LookupError, which
               counts as a conversion error. */
            return PyUnicode_Decode(s, n, PyUnicode_AsUTF8(converter), NULL);
        case KIND_BYTES:
            return PyBytes_FromStringAndSize(s, n);
        default: {
            PyObject *bytes = PyBytes_FromStringAndSize(s, n);
            if (bytes == NULL)
                return NULL;
            PyObject *value = PyObject_CallOneArg(converter, bytes);
            Py_DECREF(bytes);
            return value;
        }
    }
}

/* None leaves bytes as they are, the int and float types and encoding names get the C paths, and
   any other object is called with the bytes. Returns -1 with an exception set when the name cannot
   be read as UTF-8. */
static int kind_of(PyObject *converter) {
    if (converter == Py_None)
        return KIND_BYTES;
    if (converter == (PyObject *)&PyLong_Type)
        return KIND_INT;
    if (converter == (PyObject *)&PyFloat_Type)
        return KIND_FLOAT;
    if (PyUnicode_Check(converter)) {
        const char *name = PyUnicode_AsUTF8(converter);
        if (name == NULL)
            return -1;
        return strcmp(name, "utf-8") == 0 || strcmp(name, "utf8") == 0 ? KIND_TEXT_UTF8 : KIND_TEXT;
    }
    return KIND_CALL;
}

/* The row that stands in for one whose value could not be converted: values.BadRow(message). */
static PyObject *bad_row(PyObject *bad_row_class) {
    PyObject *type, *value, *traceback;
    /* Fetching also clears the pending exception, which must be gone before PyObject_Str and the
       class call run more Python code. The three references now belong to this function. */
    PyErr_Fetch(&type, &value, &traceback);
    PyObject *text = value != NULL ? PyObject_Str(value) : PyUnicode_FromString("");
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    if (text == NULL)
        return NULL;
    PyObject *message = PyUnicode_FromFormat("a value of the row cannot be converted: %U", text);
    Py_DECREF(text);
    if (message == NULL)
        return NULL;
    PyObject *row = PyObject_CallOneArg(bad_row_class, message);
    Py_DECREF(message);
    return row;
}

/* UnicodeDecodeError is a ValueError and so is covered. Other exceptions, such as MemoryError or
   KeyboardInterrupt, end the whole call. */
static int is_conversion_error(void) {
    return PyErr_ExceptionMatches(PyExc_ValueError) ||
           PyErr_ExceptionMatches(PyExc_ArithmeticError) ||
           PyErr_ExceptionMatches(PyExc_LookupError);
}

/* decode_rows(buffer, pos, count, convert, limit, bad_row) -> (rows, pos) */
static PyObject *decode_rows(PyObject *module, PyObject *const *args, Py_ssize_t nargs) {
    (void)module;
    if (nargs != 6) {
        PyErr_SetString(PyExc_TypeError, "decode_rows takes 6 arguments");
        return NULL;
    }
    Py_ssize_t pos = PyLong_AsSsize_t(args[1]);
    Py_ssize_t count = PyLong_AsSsize_t(args[2]);
    Py_ssize_t limit = PyLong_AsSsize_t(args[4]);
    /* One check serves all three conversions: -1 is also a valid number, so only the pending
       exception tells a failure. */
    if (PyErr_Occurred())
        return NULL;
    PyObject *convert = PySequence_Fast(args[3], "convert must be a sequence");
    if (convert == NULL)
        return NULL;
    const Py_ssize_t width = PySequence_Fast_GET_SIZE(convert);
    PyObject **converters = PySequence_Fast_ITEMS(convert);
    int kinds_small[64];
    /* Up to 64 columns use the stack array; the exits compare the pointers to know whether there
       is anything to free. */
    int *kinds = width <= 64 ? kinds_small : PyMem_Malloc(sizeof(int) * (size_t)width);
    Py_buffer view;
    PyObject *rows = NULL;
    if (kinds == NULL) {
        PyErr_NoMemory();
        Py_DECREF(convert);
        return NULL;
    }
    if (PyObject_GetBuffer(args[0], &view, PyBUF_SIMPLE) != 0)
        goto free_kinds;
    for (Py_ssize_t i = 0; i < width; ++i) {
        kinds[i] = kind_of(converters[i]);
        if (kinds[i] < 0)
            goto release;
    }
    rows = PyList_New(0);
    if (rows == NULL)
        goto release;
    const unsigned char *data = view.buf;
    const Py_ssize_t end = view.len;
    /* Stops at count rows or at the first incomplete row. With two int columns, 00 00 00 01 '7' FF
       FF FF FF becomes (7, None) and moves pos on by 9. */
    while (PyList_GET_SIZE(rows) < count) {
        const Py_ssize_t start = pos;
        PyObject *row = PyTuple_New(width);
        int failed = 0; /* a value that could not be converted: the row becomes a BadRow */
        if (row == NULL)
            goto fail;
        for (Py_ssize_t i = 0; i < width; ++i) {
            if (pos + 4 > end) {
                Py_DECREF(row);
                /* An incomplete row is dropped and pos returns to its start, so a later call with
                   more bytes can decode it from the beginning. */
                pos = start;
                goto done;
            }
            const uint32_t length = length_at(data + pos);
            pos += 4;
            PyObject *value;
            if (length == NULL_LENGTH) {
                value = Py_NewRef(Py_None);
            } else {
                /* Tested before asking whether the bytes have arrived, so an oversized value is
                   refused at once instead of being treated as incomplete. */
                if ((Py_ssize_t)length > limit) {
                    Py_DECREF(row);
                    PyErr_Format(PyExc_ValueError, "the gateway sent a value longer than %zd bytes",
                                 limit);
                    goto fail;
                }
                if (pos + (Py_ssize_t)length > end) {
                    Py_DECREF(row);
                    pos = start;
                    goto done;
                }
                /* After a failure, later values are not converted, but their lengths are still
                   followed so that pos lands on the next row. */
                if (failed) {
                    value = Py_NewRef(Py_None);
                } else {
                    value = convert_value(kinds[i], converters[i], (const char *)data + pos,
                                          (Py_ssize_t)length);
                    if (value == NULL) {
                        if (!is_conversion_error()) {
                            Py_DECREF(row);
                            goto fail;
                        }
                        /* The rest of the row is still read; the error becomes the row. */
                        failed = 1;
                        PyObject *stand_in = bad_row(args[5]);
                        if (stand_in == NULL) {
                            Py_DECREF(row);
                            goto fail;
                        }
                        Py_DECREF(row);
                        /* From here row is a bad-row object and no longer a tuple, so the code
                           below must not store items in it. */
                        row = stand_in;
                        value = NULL;
                    }
                }
                pos += (Py_ssize_t)length;
            }
            if (failed) {
                Py_XDECREF(value);
            } else {
                /* The tuple takes over the reference to value, so it is not released here. */
                PyTuple_SET_ITEM(row, i, value);
            }
        }
        if (PyList_Append(rows, row) != 0) {
            Py_DECREF(row);
            goto fail;
        }
        /* The list holds its own reference to the row. */
        Py_DECREF(row);
    }
done:
    PyBuffer_Release(&view);
    if (kinds != kinds_small)
        PyMem_Free(kinds);
    Py_DECREF(convert);
    /* "N" hands the reference to rows over to the result tuple. */
    PyObject *result = Py_BuildValue("(Nn)", rows, pos);
    return result;
fail:
    /* The labels fall through in reverse order of acquisition. An error here discards the rows
       already decoded; free_kinds is entered directly when no buffer was obtained. */
    Py_CLEAR(rows);
release:
    PyBuffer_Release(&view);
free_kinds:
    if (kinds != kinds_small)
        PyMem_Free(kinds);
    Py_DECREF(convert);
    return NULL;
}

/* METH_FASTCALL passes the arguments as a C array with a count, which is why decode_rows checks
   the number itself. */
static PyMethodDef methods[] = {
    {"decode_rows", (PyCFunction)(void (*)(void))decode_rows, METH_FASTCALL,
     "decode_rows(buffer, pos, count, convert, limit, bad_row) -> (rows, pos)"},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "dbferry._speedups",
    .m_doc = "The C form of dbferry.values.decode_rows.",
    .m_size = -1,
    .m_methods = methods,
};

PyMODINIT_FUNC PyInit__speedups(void) {
    return PyModule_Create(&module);
}
