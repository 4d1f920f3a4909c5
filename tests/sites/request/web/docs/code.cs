cs bytes
